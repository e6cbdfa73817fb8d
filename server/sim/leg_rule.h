// Which leg a trip's status gives its driver, written once for the trip
// actions and the autodrive switch: an ACCEPTED trip drives the car from where
// it stands to the pickup (phase "pickup"), an IN_TRIP trip drives from the
// pickup to the destination (phase "trip"); any other status gives no leg.
#pragma once

#include "geometry/point.h"
#include "geo/roads.h"
#include "store/store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::sim {

struct LegPlan {
  std::vector<geo::Point> coords;  // the route to drive
  double metres = 0.0;             // its length along the roads
  std::string phase;               // "pickup" or "trip"
};

// trip: a trips row (p_lat, p_lon, d_lat, d_lon); driver: the car's drivers
// row (lat, lon). Reads only the columns the status needs; throws when one of
// them holds no number or routing fails.
std::optional<LegPlan> leg_for(const geo::Roads& roads, std::string_view status, const Row& trip, const Row& driver);

}  // namespace cv::sim
