/*
 * Builds the town's road nodes and bounds from a map-data JSON answer. From them it picks random
 * nodes, trip endpoints and square boxes for the positions feed.
 */
#include "town_map.h"

#include <boost/json.hpp>

#include <cmath>
#include <cstdio>

namespace cv::city {

TownMap TownMap::parse(std::string_view mapdata) {
  const auto root = boost::json::parse(mapdata).as_object();
  TownMap m;
  const auto& b = root.at("bounds").as_array();
  // The first four numbers of the bounds array are taken in order; at throws if there are fewer.
  m.bounds_ = {b.at(0).to_number<double>(), b.at(1).to_number<double>(), b.at(2).to_number<double>(),
               b.at(3).to_number<double>()};
  for (const auto& n : root.at("nodes").as_array()) {
    const auto& pair = n.as_array();
    m.nodes_.push_back({pair.at(0).to_number<double>(), pair.at(1).to_number<double>()});
  }
  if (m.nodes_.empty()) throw std::runtime_error("the road map has no nodes");
  return m;
}

Point TownMap::random_node(std::mt19937_64& rng) const {
  // The range is never empty, because parse refuses a map with no nodes.
  std::uniform_int_distribution<std::size_t> pick(0, nodes_.size() - 1);
  return nodes_[pick(rng)];
}

std::pair<Point, Point> TownMap::random_trip(std::mt19937_64& rng, double min_m) const {
  Point a = random_node(rng), b = random_node(rng);
  // The drop-off is redrawn up to twenty times. If no draw reaches min_m, the last one is
  // returned, which may be nearer or even the same node.
  for (int i = 0; i < 20 && geo::hav(a, b) < min_m; ++i) b = random_node(rng);
  return {a, b};
}

std::string box_around(Point p, double side_km) {
  // One degree of latitude is taken as 111.32 km, so a 2 km side gives half_lat of about 0.00898
  // degrees. Longitude widens by 1/cos(lat), with the cosine floored at 0.01 to avoid a huge or
  // infinite span near the poles.
  const double half_lat = side_km / 2 / 111.32;
  const double half_lon = half_lat / std::max(0.01, std::cos(p.lat * 3.14159265358979323846 / 180.0));
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f", p.lat - half_lat, p.lon - half_lon, p.lat + half_lat,
                p.lon + half_lon);
  return buf;
}

}  // namespace cv::city
