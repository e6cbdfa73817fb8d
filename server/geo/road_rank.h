// The nearest of many candidates by road to one point, found with one search:
// Dijkstra's from the point's road node outwards (the graph has no direction,
// so this is the search backwards from the pickup to every car), stopping
// once no unsettled node can be nearer than the best candidate found.
#pragma once

#include "geo/roads.h"
#include "geo/shortest_path.h"

#include <cstdint>
#include <span>

namespace cv::geo {

// A candidate standing at road node `node`.
struct RoadCandidate {
  std::int64_t id;
  std::int64_t node;
};

struct RoadChoice {
  std::int64_t id = -1;       // -1: no candidate can be reached
  double metres = UNREACHED;  // its road distance from the start node
};

// The candidate nearest by road to node `from`; among equally near ones the
// lowest id. Candidates that cannot be reached (another part of the graph, a
// node outside it) are left out.
RoadChoice nearest_by_road(const Roads& r, std::int64_t from, std::span<const RoadCandidate> candidates);

}  // namespace cv::geo
