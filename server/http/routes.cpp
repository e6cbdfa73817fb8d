/*
 * Lists, in one constant table, every method and path the API and the pages answer. Each row gives
 * its match rule, its gate and its handler, and route_table hands the table out as a span. Rows
 * are tried in table order, so a row placed earlier takes a request that a later row would also
 * match.
 */
#include "http/routes.h"

#include "accounts/accounts.h"
#include "drivers/drivers.h"
#include "http/builtin_routes.h"
#include "services/services.h"
#include "trips/trips.h"

namespace cv::http {
namespace {

namespace s = cv::services;

// GET rows come first, then POST rows. The same fixed part may appear under both methods with
// different rules: "/api/trip/" uses Id for GET (one id segment) and IdAction for POST (an id,
// then an action). An Exact row such as "/api/food/orders" matches only that path, while the
// "/api/food/orders/" row, with its final slash, takes the paths that carry an id and an action
// after it. "/" and "/rider" share one handler. The last number in a row is 200, or 201 on the
// rows that register, create, send, place, book or raise something.
constexpr Route kRoutes[] = {
    {"GET", "/api/health", Match::Exact, Gate::Open, health_route, 200},
    {"GET", "/api/mapdata", Match::Exact, Gate::Open, mapdata_route, 200},
    {"GET", "/", Match::Exact, Gate::Open, rider_page_route, 200},
    {"GET", "/rider", Match::Exact, Gate::Open, rider_page_route, 200},
    {"GET", "/driver", Match::Exact, Gate::Open, driver_page_route, 200},
    {"GET", "/console", Match::Exact, Gate::Open, console_page_route, 200},
    {"GET", "/static/", Match::Static, Gate::Open, static_route, 200},
    {"GET", "/api/me", Match::Exact, Gate::SignedIn, accounts::me_route, 200},
    {"GET", "/api/positions", Match::Exact, Gate::SignedIn, drivers::positions_route, 200},
    {"GET", "/api/trips/mine", Match::Exact, Gate::SignedIn, trips::mine_route, 200},
    {"GET", "/api/trip/", Match::Id, Gate::SignedIn, trips::view_route, 200},
    {"GET", "/api/contacts", Match::Exact, Gate::SignedIn, s::contacts_route, 200},
    {"GET", "/api/messages/", Match::Id, Gate::SignedIn, s::conversation_route, 200},
    {"GET", "/api/food/restaurants", Match::Exact, Gate::SignedIn, s::restaurants_route, 200},
    {"GET", "/api/food/orders/mine", Match::Exact, Gate::SignedIn, s::my_food_orders_route, 200},
    {"GET", "/api/market/listings", Match::Exact, Gate::SignedIn, s::listings_route, 200},
    {"GET", "/api/market/orders/mine", Match::Exact, Gate::SignedIn, s::my_market_orders_route, 200},
    {"GET", "/api/airports", Match::Exact, Gate::SignedIn, s::airports_route, 200},
    {"GET", "/api/airlines", Match::Exact, Gate::SignedIn, s::airlines_route, 200},
    {"GET", "/api/flights/search", Match::Exact, Gate::SignedIn, s::flight_search_route, 200},
    {"GET", "/api/flights/mine", Match::Exact, Gate::SignedIn, s::my_flights_route, 200},
    {"GET", "/api/admin/overview", Match::Exact, Gate::Admin, s::overview_route, 200},
    {"GET", "/api/admin/food", Match::Exact, Gate::Admin, s::admin_food_route, 200},
    {"GET", "/api/admin/safety", Match::Exact, Gate::Admin, s::safety_list_route, 200},
    {"GET", "/api/driver/earnings", Match::Exact, Gate::Driver, drivers::earnings_route, 200},
    {"POST", "/api/register", Match::Exact, Gate::Open, accounts::register_route, 201},
    {"POST", "/api/login", Match::Exact, Gate::Open, accounts::login_route, 200},
    {"POST", "/api/driver/online", Match::Exact, Gate::Driver, drivers::online_route, 200},
    {"POST", "/api/driver/position", Match::Exact, Gate::Driver, drivers::position_route, 200},
    {"POST", "/api/driver/autodrive", Match::Exact, Gate::Driver, drivers::autodrive_route, 200},
    {"POST", "/api/trips", Match::Exact, Gate::Rider, trips::create_route, 201},
    {"POST", "/api/trip/", Match::IdAction, Gate::SignedIn, trips::action_route, 200},
    {"POST", "/api/messages", Match::Exact, Gate::SignedIn, s::send_message_route, 201},
    {"POST", "/api/food/orders", Match::Exact, Gate::Rider, s::place_food_order_route, 201},
    {"POST", "/api/food/orders/", Match::IdAction, Gate::SignedIn, s::food_action_route, 200},
    {"POST", "/api/market/orders", Match::Exact, Gate::SignedIn, s::place_market_order_route, 201},
    {"POST", "/api/flights/book", Match::Exact, Gate::SignedIn, s::book_flight_route, 201},
    {"POST", "/api/safety/sos", Match::Exact, Gate::SignedIn, s::sos_route, 201},
    {"POST", "/api/admin/subscription", Match::Exact, Gate::Admin, drivers::subscription_route, 200},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run. This meets Routing's
// rule that the routes' storage outlives every connection.
std::span<const Route> route_table() { return kRoutes; }

}  // namespace cv::http
