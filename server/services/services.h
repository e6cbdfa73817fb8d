// The everyday services around the rides: messaging, food delivery, the
// marketplace, demonstration flights, safety and the administrator's views.
#pragma once

#include "http/route_io.h"

namespace cv::services {

// Demo restaurants, menus and listings, created only when no restaurant exists.
void seed_demo();

// Messaging
http::Reply contacts_route(http::Ctx& c);        // GET /api/contacts
http::Reply conversation_route(http::Ctx& c);    // GET /api/messages/<id>
http::Reply send_message_route(http::Ctx& c);    // POST /api/messages
// Food delivery
http::Reply restaurants_route(http::Ctx& c);     // GET /api/food/restaurants
http::Reply my_food_orders_route(http::Ctx& c);  // GET /api/food/orders/mine
http::Reply admin_food_route(http::Ctx& c);      // GET /api/admin/food
http::Reply place_food_order_route(http::Ctx& c);  // POST /api/food/orders
http::Reply food_action_route(http::Ctx& c);     // POST /api/food/orders/<id>/<action>
// Marketplace
http::Reply listings_route(http::Ctx& c);        // GET /api/market/listings
http::Reply my_market_orders_route(http::Ctx& c);  // GET /api/market/orders/mine
http::Reply place_market_order_route(http::Ctx& c);  // POST /api/market/orders
// Flights
http::Reply airports_route(http::Ctx& c);        // GET /api/airports
http::Reply airlines_route(http::Ctx& c);        // GET /api/airlines
http::Reply flight_search_route(http::Ctx& c);   // GET /api/flights/search
http::Reply my_flights_route(http::Ctx& c);      // GET /api/flights/mine
http::Reply book_flight_route(http::Ctx& c);     // POST /api/flights/book
// Safety and administration
http::Reply overview_route(http::Ctx& c);        // GET /api/admin/overview
http::Reply safety_list_route(http::Ctx& c);     // GET /api/admin/safety
http::Reply sos_route(http::Ctx& c);             // POST /api/safety/sos

}  // namespace cv::services
