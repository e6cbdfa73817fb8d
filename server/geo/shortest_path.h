// Shortest node paths between two road nodes. dijkstra_path is the reference
// search that route() has always used; LandmarkIndex::path (landmarks.h) is
// the faster search for large graphs and gives the same distance.
#pragma once

#include "geo/roads.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace cv::geo {

// The distance of a node that a search has not reached.
inline constexpr double UNREACHED = std::numeric_limits<double>::infinity();

struct NodePath {
  std::vector<std::int64_t> nodes;  // s, ..., t; empty when t cannot be reached from s
  double metres = 0;                // the distance of t: the stored lengths summed from s onwards
};

// Dijkstra's search from s over the adjacency, stopping when t is settled. Equal
// distances leave the queue by node index and the first predecessor found
// at a distance stays, so among equally short paths the answer is fixed.
// Accepts any adjacency the loader builds, including neighbours beyond the node list.
NodePath dijkstra_path(const Roads& r, std::int64_t s, std::int64_t t);

}  // namespace cv::geo
