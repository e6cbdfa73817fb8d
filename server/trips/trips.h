// Trips: request, dispatch, the lifecycle actions, ratings and the trip view.
#pragma once

#include "geo/roads.h"
#include "http/route_io.h"
#include "sim/sim.h"
#include "store/store.h"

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
};

// Offers the REQUESTED trip to the nearest free driver (see dispatch.cpp).
std::optional<Row> match_driver(Store& store, const Row& trip);
std::int64_t fare_for(double dist_m, double secs);
boost::json::object trip_view(Store& store, const Row& trip);  // the same for every viewer

http::Reply create_route(const Env& env, http::Ctx& c);  // POST /api/trips
http::Reply mine_route(const Env& env, http::Ctx& c);    // GET /api/trips/mine
http::Reply view_route(const Env& env, http::Ctx& c);    // GET /api/trip/<id>
http::Reply action_route(const Env& env, http::Ctx& c);  // POST /api/trip/<id>/<action>

}  // namespace cv::trips
