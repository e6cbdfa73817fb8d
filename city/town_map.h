// The town as the apps know it from GET /api/mapdata: its road nodes, where
// riders are picked up and dropped off, and its bounds.
#pragma once

#include "geometry/bounds.h"
#include "geometry/haversine.h"
#include "geometry/point.h"

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cv::city {

using geo::Point;

class TownMap {
 public:
  // Reads the nodes and bounds of a /api/mapdata answer; throws
  // std::runtime_error when it holds no nodes.
  static TownMap parse(std::string_view mapdata);

  Point centre() const { return bounds_.centre(); }
  std::size_t size() const { return nodes_.size(); }
  // A road node chosen at random.
  Point random_node(std::mt19937_64& rng) const;
  // Two road nodes at least min_m apart (when the town allows it).
  std::pair<Point, Point> random_trip(std::mt19937_64& rng, double min_m) const;

 private:
  std::vector<Point> nodes_;
  geo::Bounds bounds_;
};

// The value of the positions feed's box parameter for a square of side_km
// around p: "south,west,north,east" in degrees.
std::string box_around(Point p, double side_km);

}  // namespace cv::city
