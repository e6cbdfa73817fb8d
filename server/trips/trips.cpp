// Placeholder until the trip lifecycle lands: every trip route answers 404.
#include "trips/trips.h"

namespace cv::trips {

std::optional<Row> match_driver(const Row&) { return std::nullopt; }
std::int64_t fare_for(double, double) { return 0; }
boost::json::object trip_view(const Row&, std::string_view) { return {}; }
http::Reply create_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
http::Reply mine_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
http::Reply view_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
http::Reply action_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }

}  // namespace cv::trips
