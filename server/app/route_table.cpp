/*
 * Turns the Application into the ordered list of routes the HTTP frame tries, each pairing a
 * method, a path pattern, a match kind and a gate with a handler, and tells the frame which
 * threads should run a request. Handlers are made by bind, which fixes the domain function at
 * compile time and keeps a reference to the part of the Application it needs (the store, the
 * roads, a domain's env, the static directory), so the Application must stay alive while the table
 * is in use. runs_on decides from the method and path alone, without consulting the table.
 */
#include "app/route_table.h"

#include "accounts/accounts.h"
#include "app/application.h"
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

// A handler that calls route with what it reaches; `with` outlives it.
template <auto route, class With>
http::Handler bind(const With& with) {
  // The lambda captures `with` by reference, not by copy: a handler sees later changes to it, and
  // an argument that does not outlive the handler leaves it dangling. Because route is a non-type
  // template argument, each bound route is its own instantiation and stores no function pointer.
  return [&with](http::Ctx& c) { return route(with, c); };
}

}  // namespace

std::vector<Route> route_table(Application& app) {
  return {
      {"GET", "/api/health", Match::Exact, Gate::Open, bind<health_route>(app.store)},
      {"GET", "/api/mapdata", Match::Exact, Gate::Open, bind<mapdata_route>(app.roads)},
      {"GET", "/api/openapi.json", Match::Exact, Gate::Open, api_document_route},
      {"GET", "/", Match::Exact, Gate::Open, bind<http::rider_page_route>(app.settings.static_dir)},
      {"GET", "/rider", Match::Exact, Gate::Open, bind<http::rider_page_route>(app.settings.static_dir)},
      {"GET", "/driver", Match::Exact, Gate::Open, bind<http::driver_page_route>(app.settings.static_dir)},
      {"GET", "/console", Match::Exact, Gate::Open, bind<http::console_page_route>(app.settings.static_dir)},
      {"GET", "/share/", Match::Segment, Gate::Open, bind<http::share_page_route>(app.settings.static_dir)},
      {"GET", "/static/", Match::Static, Gate::Open, bind<http::static_route>(app.settings.static_dir)},
      {"GET", "/api/me", Match::Exact, Gate::SignedIn, bind<accounts::me_route>(app.accounts_env)},
      {"GET", "/api/positions", Match::Exact, Gate::SignedIn, bind<drivers::positions_route>(app.drivers_env)},
      {"GET", "/api/trips/mine", Match::Exact, Gate::SignedIn, bind<trips::mine_route>(app.trips_env)},
      {"GET", "/api/trip/*/offer", Match::IdThen, Gate::SignedIn, bind<trips::offer_route>(app.trips_env)},
      {"GET", "/api/share/", Match::Segment, Gate::Open, bind<trips::shared_trip_route>(app.trips_env)},
      {"GET", "/api/trip/", Match::Id, Gate::SignedIn, bind<trips::view_route>(app.trips_env)},
      {"GET", "/api/contacts", Match::Exact, Gate::SignedIn, bind<s::contacts_route>(app.services_env)},
      {"GET", "/api/messages/", Match::Id, Gate::SignedIn, bind<s::conversation_route>(app.services_env)},
      {"GET", "/api/food/restaurants", Match::Exact, Gate::SignedIn, bind<s::restaurants_route>(app.services_env)},
      {"GET", "/api/food/orders/mine", Match::Exact, Gate::SignedIn, bind<s::my_food_orders_route>(app.services_env)},
      {"GET", "/api/market/listings", Match::Exact, Gate::SignedIn, bind<s::listings_route>(app.services_env)},
      {"GET", "/api/market/orders/mine", Match::Exact, Gate::SignedIn, bind<s::my_market_orders_route>(app.services_env)},
      {"GET", "/api/airports", Match::Exact, Gate::SignedIn, bind<s::airports_route>(app.services_env)},
      {"GET", "/api/airlines", Match::Exact, Gate::SignedIn, bind<s::airlines_route>(app.services_env)},
      {"GET", "/api/flights/search", Match::Exact, Gate::SignedIn, bind<s::flight_search_route>(app.services_env)},
      {"GET", "/api/flights/mine", Match::Exact, Gate::SignedIn, bind<s::my_flights_route>(app.services_env)},
      {"GET", "/api/admin/overview", Match::Exact, Gate::Admin, bind<s::overview_route>(app.services_env)},
      {"GET", "/api/admin/food", Match::Exact, Gate::Admin, bind<s::admin_food_route>(app.services_env)},
      {"GET", "/api/admin/safety", Match::Exact, Gate::Admin, bind<s::safety_list_route>(app.services_env)},
      {"GET", "/api/driver/earnings", Match::Exact, Gate::Driver, bind<drivers::earnings_route>(app.drivers_env)},
      {"POST", "/api/register", Match::Exact, Gate::Open, bind<accounts::register_route>(app.accounts_env)},
      {"POST", "/api/login", Match::Exact, Gate::Open, bind<accounts::login_route>(app.accounts_env)},
      {"POST", "/api/driver/online", Match::Exact, Gate::Driver, bind<drivers::online_route>(app.drivers_env)},
      {"POST", "/api/driver/position", Match::Exact, Gate::Driver, bind<drivers::position_route>(app.drivers_env)},
      {"POST", "/api/driver/autodrive", Match::Exact, Gate::Driver, bind<drivers::autodrive_route>(app.drivers_env)},
      {"POST", "/api/trips", Match::Exact, Gate::Rider, bind<trips::create_route>(app.trips_env)},
      {"POST", "/api/quote", Match::Exact, Gate::Rider, bind<trips::quote_route>(app.trips_env)},
      {"POST", "/api/trip/*/share", Match::IdThen, Gate::Rider, bind<trips::share_route>(app.trips_env)},
      {"POST", "/api/trip/*/share/revoke", Match::IdThen, Gate::Rider, bind<trips::revoke_shares_route>(app.trips_env)},
      {"POST", "/api/trip/", Match::IdAction, Gate::SignedIn, bind<trips::action_route>(app.trips_env)},
      {"POST", "/api/messages", Match::Exact, Gate::SignedIn, bind<s::send_message_route>(app.services_env)},
      {"POST", "/api/food/orders", Match::Exact, Gate::Rider, bind<s::place_food_order_route>(app.services_env)},
      {"POST", "/api/food/orders/", Match::IdAction, Gate::SignedIn, bind<s::food_action_route>(app.services_env)},
      {"POST", "/api/market/orders", Match::Exact, Gate::SignedIn, bind<s::place_market_order_route>(app.services_env)},
      {"POST", "/api/flights/book", Match::Exact, Gate::SignedIn, bind<s::book_flight_route>(app.services_env)},
      {"POST", "/api/safety/sos", Match::Exact, Gate::SignedIn, bind<s::sos_route>(app.services_env)},
      {"POST", "/api/admin/subscription", Match::Exact, Gate::Admin, bind<drivers::subscription_route>(app.drivers_env)},
  };
}

// Sign-ins and registrations hash a password; every other write may wait for
// the store's write lock; the contact list and the administrator's reports
// read and encode every account. The rest reads a few rows without any lock.
http::RunsOn runs_on(std::string_view method, std::string_view path) {
  // Method and path are compared exactly and case-sensitively: POST /api/login goes to the
  // hashers, POST /api/trips to the workers, and a POST to /api/login/ with a trailing slash also
  // goes to the workers.
  if (method == "POST") {
    if (path == "/api/login" || path == "/api/register") return http::RunsOn::Hashers;
    return http::RunsOn::Workers;
  }
  // Every method other than POST takes this branch. GET /api/admin/food runs on the workers
  // through the prefix test, while GET /api/contacts/ and GET /api/positions stay on the I/O
  // thread.
  if (path.starts_with("/api/admin/") || path == "/api/contacts") return http::RunsOn::Workers;
  return http::RunsOn::IoThread;
}

}  // namespace cv::app
