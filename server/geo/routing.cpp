// Placeholder until routing lands.
#include "geo/routing.h"

#include <stdexcept>

namespace cv::geo {

double hav(Point, Point) { throw std::runtime_error("routing not built"); }
std::int64_t nearest_node(double, double) { throw std::runtime_error("routing not built"); }
std::pair<std::vector<Point>, double> route(double, double, double, double) {
  throw std::runtime_error("routing not built");
}
double path_length(const std::vector<Point>&) { throw std::runtime_error("routing not built"); }

}  // namespace cv::geo
