// Trips: request, dispatch, the lifecycle actions, ratings and the trip view;
// the quote, the offer window and the links that share a ride.
//
// Owns the tables trips, trip_offers (the offer windows) and share_links
// (the links that share a ride): only this folder writes them. The simulation reports a
// pickup leg's end through arrive_at_pickup (composed by the app); a rating's
// account counters are the accounts' to write (accounts::add_rating).
#pragma once

#include "geo/roads.h"
#include "http/route_io.h"
#include "sim/sim.h"
#include "store/store.h"
#include "trips/dispatcher.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::trips {

// What the trip routes reach, given by the app for the life of the server.
struct Env {
  Store& store;
  const geo::Roads& roads;
  sim::Sim& sim;
  Dispatcher& dispatch;
};

// Offers the REQUESTED trip to the free driver that `how` chooses, or makes
// it NO_DRIVERS; a limited offer window is recorded in trip_offers.
std::optional<Row> match_driver(Store& store, const Row& trip, Dispatcher& how);
std::int64_t fare_for(double dist_m, double secs);
// A pickup leg ended: the trip goes from ACCEPTED to ARRIVED. The test of the
// status and its change are one statement, so this and the driver's
// "arrived" request never both succeed; any other status stays.
void arrive_at_pickup(Store& store, std::int64_t trip);

// The trip view, the same for every viewer, with the trip's two parties as
// stored (for the routes that check who may see it).
struct TripView {
  boost::json::value rider_id;
  boost::json::value driver_id;
  boost::json::object view;
};
// The view of trip id as the store holds it now, or nothing.
std::optional<TripView> trip_view(Store& store, std::int64_t id);
// The views of the trips that `where` selects and orders, in its order: SQL
// after the FROM clause, naming the trips table `t` ("WHERE t.rider_id=?
// ORDER BY t.id DESC LIMIT 30"). One read for the whole list.
boost::json::array trip_views(Store& store, std::string_view where, Args args = {});

http::Reply create_route(const Env& env, http::Ctx& c);  // POST /api/trips
http::Reply mine_route(const Env& env, http::Ctx& c);    // GET /api/trips/mine
http::Reply view_route(const Env& env, http::Ctx& c);    // GET /api/trip/<id>
http::Reply action_route(const Env& env, http::Ctx& c);  // POST /api/trip/<id>/<action>

// The fare, distance, duration and pickup time of a trip not yet requested
// (quote.cpp).
http::Reply quote_route(const Env& env, http::Ctx& c);  // POST /api/quote

// The offer window (offer_window.cpp). The offer of trip `trip` to driver
// passes on as a decline by that driver would (audit entry `why`): the driver
// joins the declined list and the trip goes to the next driver or ends
// NO_DRIVERS. Call under the store lock, inside a transaction, with the trip
// OFFERED to driver.
void pass_offer_on(const Env& env, const Row& trip, std::int64_t driver, std::string_view why);
// Whether the offer of the trip to driver has a window that has ended by now.
bool offer_lapsed(const Env& env, std::int64_t trip, std::int64_t driver);
// Every offer whose window has ended passes on (trip_offer_expired), each in a
// transaction of its own; run by the simulation's thread at every step.
void expire_offers(const Env& env);
http::Reply offer_route(const Env& env, http::Ctx& c);  // GET /api/trip/<id>/offer

// Links that share a ride in flight with people who are not signed in (share_links.cpp).
http::Reply share_route(const Env& env, http::Ctx& c);         // POST /api/trip/<id>/share
http::Reply revoke_shares_route(const Env& env, http::Ctx& c); // POST /api/trip/<id>/share/revoke
http::Reply shared_trip_route(const Env& env, http::Ctx& c);   // GET /api/share/<token>

}  // namespace cv::trips
