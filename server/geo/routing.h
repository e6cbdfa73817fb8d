// Snapping to the nearest road node and shortest road routes over the loaded
// data set (and, from haversine.h, the great-circle distance).
#pragma once

#include "geo/haversine.h"
#include "geo/roads.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace cv::geo {

std::int64_t nearest_node(double lat, double lon);
// The route's points and its length in metres.
std::pair<std::vector<Point>, double> route(double lat1, double lon1, double lat2, double lon2);
double path_length(const std::vector<Point>& coords);

}  // namespace cv::geo
