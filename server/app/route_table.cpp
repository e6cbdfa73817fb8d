#include "app/route_table.h"

#include "accounts/accounts.h"
#include "app/builtin_routes.h"
#include "drivers/drivers.h"
#include "http/page_routes.h"
#include "services/services.h"
#include "trips/trips.h"

namespace cv::app {
namespace {

namespace s = cv::services;
using http::Gate;
using http::Match;
using http::Route;

constexpr Route ROUTES[] = {
    {"GET", "/api/health", Match::Exact, Gate::Open, health_route},
    {"GET", "/api/mapdata", Match::Exact, Gate::Open, mapdata_route},
    {"GET", "/", Match::Exact, Gate::Open, http::rider_page_route},
    {"GET", "/rider", Match::Exact, Gate::Open, http::rider_page_route},
    {"GET", "/driver", Match::Exact, Gate::Open, http::driver_page_route},
    {"GET", "/console", Match::Exact, Gate::Open, http::console_page_route},
    {"GET", "/static/", Match::Static, Gate::Open, http::static_route},
    {"GET", "/api/me", Match::Exact, Gate::SignedIn, accounts::me_route},
    {"GET", "/api/positions", Match::Exact, Gate::SignedIn, drivers::positions_route},
    {"GET", "/api/trips/mine", Match::Exact, Gate::SignedIn, trips::mine_route},
    {"GET", "/api/trip/", Match::Id, Gate::SignedIn, trips::view_route},
    {"GET", "/api/contacts", Match::Exact, Gate::SignedIn, s::contacts_route},
    {"GET", "/api/messages/", Match::Id, Gate::SignedIn, s::conversation_route},
    {"GET", "/api/food/restaurants", Match::Exact, Gate::SignedIn, s::restaurants_route},
    {"GET", "/api/food/orders/mine", Match::Exact, Gate::SignedIn, s::my_food_orders_route},
    {"GET", "/api/market/listings", Match::Exact, Gate::SignedIn, s::listings_route},
    {"GET", "/api/market/orders/mine", Match::Exact, Gate::SignedIn, s::my_market_orders_route},
    {"GET", "/api/airports", Match::Exact, Gate::SignedIn, s::airports_route},
    {"GET", "/api/airlines", Match::Exact, Gate::SignedIn, s::airlines_route},
    {"GET", "/api/flights/search", Match::Exact, Gate::SignedIn, s::flight_search_route},
    {"GET", "/api/flights/mine", Match::Exact, Gate::SignedIn, s::my_flights_route},
    {"GET", "/api/admin/overview", Match::Exact, Gate::Admin, s::overview_route},
    {"GET", "/api/admin/food", Match::Exact, Gate::Admin, s::admin_food_route},
    {"GET", "/api/admin/safety", Match::Exact, Gate::Admin, s::safety_list_route},
    {"GET", "/api/driver/earnings", Match::Exact, Gate::Driver, drivers::earnings_route},
    {"POST", "/api/register", Match::Exact, Gate::Open, accounts::register_route},
    {"POST", "/api/login", Match::Exact, Gate::Open, accounts::login_route},
    {"POST", "/api/driver/online", Match::Exact, Gate::Driver, drivers::online_route},
    {"POST", "/api/driver/position", Match::Exact, Gate::Driver, drivers::position_route},
    {"POST", "/api/driver/autodrive", Match::Exact, Gate::Driver, drivers::autodrive_route},
    {"POST", "/api/trips", Match::Exact, Gate::Rider, trips::create_route},
    {"POST", "/api/trip/", Match::IdAction, Gate::SignedIn, trips::action_route},
    {"POST", "/api/messages", Match::Exact, Gate::SignedIn, s::send_message_route},
    {"POST", "/api/food/orders", Match::Exact, Gate::Rider, s::place_food_order_route},
    {"POST", "/api/food/orders/", Match::IdAction, Gate::SignedIn, s::food_action_route},
    {"POST", "/api/market/orders", Match::Exact, Gate::SignedIn, s::place_market_order_route},
    {"POST", "/api/flights/book", Match::Exact, Gate::SignedIn, s::book_flight_route},
    {"POST", "/api/safety/sos", Match::Exact, Gate::SignedIn, s::sos_route},
    {"POST", "/api/admin/subscription", Match::Exact, Gate::Admin, drivers::subscription_route},
};

// Sign-ins and registrations hash a password; every other write may wait for
// the store's write lock; the contact list and the administrator's reports
// read and encode every account. The rest reads a few rows without any lock.
http::RunsOn runs_on(std::string_view method, std::string_view path) {
  if (method == "POST") {
    if (path == "/api/login" || path == "/api/register") return http::RunsOn::Hashers;
    return http::RunsOn::Workers;
  }
  if (path.starts_with("/api/admin/") || path == "/api/contacts") return http::RunsOn::Workers;
  return http::RunsOn::IoThread;
}

}  // namespace

std::span<const Route> route_table() { return ROUTES; }

http::Routing routing() { return {route_table(), accounts::user_for_token, runs_on}; }

}  // namespace cv::app
