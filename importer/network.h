// The road graph as a data set holds it: nodes at positions rounded to six
// decimals, one edge per road segment between two of them.
#pragma once

#include "clip.h"
#include "flat_map.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace cv::importer {

// A position in millionths of a degree: six decimals, exactly.
struct Position {
  std::int32_t lat_e6 = 0;
  std::int32_t lon_e6 = 0;
  double lat() const { return lat_e6 / 1e6; }
  double lon() const { return lon_e6 / 1e6; }
  bool operator==(const Position&) const = default;
};

// A point rounded to six decimals, halves away from zero. The point is taken
// at OpenStreetMap's precision of seven decimals first, so a node read from
// the input rounds exactly as its decimal text would.
Position round_position(geo::Point p);

struct Edge {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t name = 0;       // index into the caller's table of street names
  std::string_view road_class;  // static text, see road_class.h
  double metres = 0;            // haversine between the rounded ends, to 0.1 m
};

struct Network {
  std::vector<Position> nodes;  // a node's index is its place here
  std::vector<Edge> edges;
};

// Builds a network segment by segment. Nodes are numbered in the order in
// which segments first reach their positions, edges kept in the order given,
// so the same segments in the same order always give the same network.
class NetworkBuilder {
 public:
  // Adds the segment p-q. No edge when both ends round to the same position
  // or when the two nodes are joined already (the first edge stays).
  void add_segment(geo::Point p, geo::Point q, std::uint32_t name, std::string_view road_class);
  bool empty() const { return net_.edges.empty(); }
  Network take() { return std::move(net_); }

 private:
  std::uint32_t node_at(Position p);

  Network net_;
  FlatMap node_of_;  // position -> node index
  FlatMap joined_;   // node pairs with an edge -> 1
};

// The largest connected part of the network (most nodes; among parts of
// equal size the one holding the lowest node index), nodes and edges in their
// former order and nodes numbered afresh from 0.
Network largest_component(const Network& net);

}  // namespace cv::importer
