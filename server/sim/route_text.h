// A leg's route as the table sim_legs keeps it: "lat,lon;lat,lon;...", each
// number in the shortest form that reads back as the same double, so that a
// car driven from the stored route moves exactly as from the computed one.
#pragma once

#include "geometry/point.h"

#include <string>
#include <string_view>
#include <vector>

namespace cv::sim {

std::string route_text(const std::vector<geo::Point>& route);
// Throws std::runtime_error on text that route_text did not write.
std::vector<geo::Point> route_from_text(std::string_view text);

}  // namespace cv::sim
