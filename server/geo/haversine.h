// The great-circle distance between two positions. Apart from the routing so
// that a program that only measures (corvantis-import) does not link the
// road loading and its libraries.
#pragma once

#include "geo/point.h"

namespace cv::geo {

// Metres along the Earth's surface from a to b; throws std::domain_error
// ("math domain error") when a position is no place on Earth.
double hav(Point a, Point b);

}  // namespace cv::geo
