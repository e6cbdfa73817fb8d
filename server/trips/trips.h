// Trips: request, dispatch, the lifecycle actions, ratings and the trip view.
#pragma once

#include "http/route_io.h"
#include "store/store.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::trips {

std::optional<Row> match_driver(const Row& trip);
std::int64_t fare_for(double dist_m, double secs);
boost::json::object trip_view(const Row& trip);  // the same for every viewer

http::Reply create_route(http::Ctx& c);  // POST /api/trips
http::Reply mine_route(http::Ctx& c);    // GET /api/trips/mine
http::Reply view_route(http::Ctx& c);    // GET /api/trip/<id>
http::Reply action_route(http::Ctx& c);  // POST /api/trip/<id>/<action>

}  // namespace cv::trips
