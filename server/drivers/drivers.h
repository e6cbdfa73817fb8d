// Driver operations: online/offline behind the subscription gate, position
// reports, the autodrive switch, the positions feed, earnings, subscriptions.
//
// Owns the table drivers: only this folder writes it; the others ask through
// the functions below (registration makes a driver's row, the simulation
// places the cars), composed by the app.
#pragma once

#include "geo/roads.h"
#include "http/route_io.h"
#include "sim/sim.h"
#include "store/store.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace cv::drivers {

class PositionsFeed;  // positions_feed.h

// What the driver routes reach, given by the app for the life of the server.
struct Env {
  Store& store;
  const geo::Roads& roads;
  sim::Sim& sim;
  PositionsFeed& positions;
};

// The driver's drivers row, or nothing.
std::optional<Row> driver_row(Store& store, std::int64_t driver_id);
// A new driver's row: its vehicle and plate as sent, the car at `at`.
void create_driver(Store& store, std::int64_t user_id, const boost::json::value& vehicle,
                   const boost::json::value& plate, geo::Point at);
// The car's new place, stamped with the store's clock; its heading, or
// nothing to keep the one it has.
void place_car(Store& store, std::int64_t driver_id, geo::Point pos, std::optional<double> heading);
// Every car of a simulation step placed at once, in a few statements, each
// stamped with the store's clock.
void place_cars(Store& store, const std::vector<sim::CarPlace>& cars);

http::Reply positions_route(const Env& env, http::Ctx& c);     // GET /api/positions
http::Reply earnings_route(const Env& env, http::Ctx& c);      // GET /api/driver/earnings
http::Reply online_route(const Env& env, http::Ctx& c);        // POST /api/driver/online
http::Reply position_route(const Env& env, http::Ctx& c);      // POST /api/driver/position
http::Reply autodrive_route(const Env& env, http::Ctx& c);     // POST /api/driver/autodrive
http::Reply subscription_route(const Env& env, http::Ctx& c);  // POST /api/admin/subscription

}  // namespace cv::drivers
