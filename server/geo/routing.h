// Snapping to the nearest road node and shortest road routes over the loaded
// data set (and, from haversine.h, the great-circle distance).
#pragma once

#include "geometry/haversine.h"
#include "geo/roads.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace cv::geo {

// The index of r's node nearest to the point (see node_index.h), or -1.
std::int64_t nearest_node(const Roads& r, double lat, double lon);
// The route over r between the nodes nearest to the two points: its points
// (the first and last replaced by the points themselves) and its length in
// metres.
std::pair<std::vector<Point>, double> route(const Roads& r, double lat1, double lon1, double lat2, double lon2);
double path_length(const std::vector<Point>& coords);

}  // namespace cv::geo
