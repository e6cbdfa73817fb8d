// The great-circle distance between two positions, the one haversine of the
// server, the importer (edge lengths) and the traffic program.
#pragma once

#include "geometry/point.h"

namespace cv::geo {

// Metres along the Earth's surface from a to b; throws std::domain_error
// ("math domain error") when a position is no place on Earth.
double hav(Point a, Point b);

}  // namespace cv::geo
