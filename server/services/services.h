// The everyday services around the rides: messaging, food delivery, the
// marketplace, demonstration flights, safety and the administrator's views.
//
// Owns the tables messages, restaurants, food_items, food_orders, listings,
// market_orders, flight_bookings and safety_events: only this folder writes
// them (the demonstration data included).
#pragma once

#include "geo/roads.h"
#include "http/route_io.h"
#include "store/store.h"

namespace cv::services {

class AccountList;  // account_list.h
struct FlightFiles; // airports_cache.h

// Which accounts the two kept account lists hold, in their order (see Env):
// each list's query after its columns, which AccountList supplies.
inline constexpr const char* CONTACTS_BY_NAME =
    "FROM users WHERE role IN ('rider', 'driver') ORDER BY name, id";  // ties keep the table's order
inline constexpr const char* ACCOUNTS_BY_ID = "FROM users ORDER BY id";

// What the service routes reach, given by the app for the life of the server.
struct Env {
  Store& store;
  const geo::Roads& roads;  // the demonstration restaurants lie around its centre
  AccountList& contacts;  // CONTACTS_BY_NAME
  AccountList& accounts;  // ACCOUNTS_BY_ID, for the overview
  FlightFiles& flight_files;
};

// Demo restaurants, menus and listings, created only when no restaurant exists.
void seed_demo(const Env& env);

// Messaging
http::Reply contacts_route(const Env& env, http::Ctx& c);        // GET /api/contacts
http::Reply conversation_route(const Env& env, http::Ctx& c);    // GET /api/messages/<id>
http::Reply send_message_route(const Env& env, http::Ctx& c);    // POST /api/messages
// Food delivery
http::Reply restaurants_route(const Env& env, http::Ctx& c);     // GET /api/food/restaurants
http::Reply my_food_orders_route(const Env& env, http::Ctx& c);  // GET /api/food/orders/mine
http::Reply admin_food_route(const Env& env, http::Ctx& c);      // GET /api/admin/food
http::Reply place_food_order_route(const Env& env, http::Ctx& c);  // POST /api/food/orders
http::Reply food_action_route(const Env& env, http::Ctx& c);     // POST /api/food/orders/<id>/<action>
// Marketplace
http::Reply listings_route(const Env& env, http::Ctx& c);        // GET /api/market/listings
http::Reply my_market_orders_route(const Env& env, http::Ctx& c);  // GET /api/market/orders/mine
http::Reply place_market_order_route(const Env& env, http::Ctx& c);  // POST /api/market/orders
// Flights
http::Reply airports_route(const Env& env, http::Ctx& c);        // GET /api/airports
http::Reply airlines_route(const Env& env, http::Ctx& c);        // GET /api/airlines
http::Reply flight_search_route(const Env& env, http::Ctx& c);   // GET /api/flights/search
http::Reply my_flights_route(const Env& env, http::Ctx& c);      // GET /api/flights/mine
http::Reply book_flight_route(const Env& env, http::Ctx& c);     // POST /api/flights/book
// Safety and administration
http::Reply overview_route(const Env& env, http::Ctx& c);        // GET /api/admin/overview
http::Reply safety_list_route(const Env& env, http::Ctx& c);     // GET /api/admin/safety
http::Reply sos_route(const Env& env, http::Ctx& c);             // POST /api/safety/sos

}  // namespace cv::services
