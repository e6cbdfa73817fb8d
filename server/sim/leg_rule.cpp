/*
 * Picks the route that a driver's trip status calls for and bundles geo::route's points and metres
 * with the phase name. Statuses other than ACCEPTED and IN_TRIP give nullopt before any column is
 * read.
 */
#include "sim/leg_rule.h"

#include "geo/routing.h"
#include "store/row_values.h"

#include <utility>

namespace cv::sim {

std::optional<LegPlan> leg_for(const geo::Roads& roads, std::string_view status, const Row& trip, const Row& driver) {
  std::pair<std::vector<geo::Point>, double> r;
  std::string phase;
  if (status == "ACCEPTED") {
    r = geo::route(roads, num(driver, "lat"), num(driver, "lon"), num(trip, "p_lat"), num(trip, "p_lon"));
    phase = "pickup";
  } else if (status == "IN_TRIP") {
    r = geo::route(roads, num(trip, "p_lat"), num(trip, "p_lon"), num(trip, "d_lat"), num(trip, "d_lon"));
    phase = "trip";
  } else {
    return std::nullopt;
  }
  return LegPlan{std::move(r.first), r.second, std::move(phase)};
}

}  // namespace cv::sim
