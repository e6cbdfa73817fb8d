// The quote: what a trip would cost and how soon it could start, before the
// rider asks for it. It stores nothing. The distance is the one a driven trip
// stores at its start, the duration the simulation's time to drive it, and
// the fare the one completing the trip after that time charges.
#include "trips/trips.h"

#include "drivers/drivers.h"
#include "geo/coordinate.h"
#include "geo/routing.h"
#include "json/values.h"
#include "trips/trip_util.h"

#include <boost/json.hpp>

namespace cv::trips {
namespace {

boost::json::value or_null(const std::optional<double>& v) { return v ? boost::json::value(*v) : nullptr; }

}  // namespace

http::Reply quote_route(const Env& env, http::Ctx& c) {
  const auto& body = c.body();
  const auto& p = json::require(body, "pickup");
  const auto& d = json::require(body, "dropoff");
  const geo::Point pickup{geo::coordinate(json::require(p, "lat")), geo::coordinate(json::require(p, "lon"))};
  const geo::Point dropoff{geo::coordinate(json::require(d, "lat")), geo::coordinate(json::require(d, "lon"))};

  auto trip = geo::route(env.roads, pickup.lat, pickup.lon, dropoff.lat, dropoff.lon);
  const auto secs = env.dispatch.driving_secs(trip.first);
  boost::json::object o;
  o["dist_m"] = trip.second;
  o["secs"] = or_null(secs);
  o["fare_cents"] = secs ? boost::json::value(fare_for(trip.second, *secs)) : nullptr;
  std::optional<double> pickup_secs;
  const std::int64_t driver = env.dispatch.choose(env.store, pickup, {});
  if (driver >= 0) {
    if (auto row = drivers::driver_row(env.store, driver); row && !row->at("lat").is_null())
      pickup_secs = env.dispatch.driving_secs(
          geo::route(env.roads, num(*row, "lat"), num(*row, "lon"), pickup.lat, pickup.lon).first);
  }
  o["pickup_secs"] = or_null(pickup_secs);
  return http::json_reply(200, o);
}

}  // namespace cv::trips
