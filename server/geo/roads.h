// The road data set of the town, loaded once at start-up and read-only after.
#pragma once

#include "geometry/bounds.h"
#include "geometry/point.h"
#include "platform/platform.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cv::geo {

// Per node index, (neighbour, metres) in edge order.
using Adjacency = std::vector<std::vector<std::pair<std::int64_t, double>>>;

class LandmarkIndex;  // landmarks.h
class NodeIndex;      // node_index.h

struct Roads {
  std::shared_ptr<const platform::KeptBytes> mapdata;  // the whole file encoded by our writer, sent by /api/mapdata
  std::vector<Point> nodes;      // the file's nodes, by index
  // Sized to cover every index that an edge names, even one beyond nodes.
  Adjacency adj;
  Point centre;                  // the mean of the bounds' south/north and west/east
  // Built from nodes and adj by load_roads for a large graph (null for a
  // small one): route() then searches with it instead of plain Dijkstra.
  std::shared_ptr<const LandmarkIndex> landmarks;
  // The snapping index over nodes, built by load_roads (or index_roads);
  // without it, snapping scans every node.
  std::shared_ptr<const NodeIndex> index;
};

// Reads and checks the file; throws std::runtime_error with a message when it
// is missing, not JSON, lacks "nodes"/"edges", or holds a malformed edge.
// Builds the indexes (index_roads).
Roads load_roads(const std::string& path);

// Builds the snapping index over r's nodes, and the landmark index when the
// graph is large enough to need one. Call again after changing nodes or adj.
void index_roads(Roads& r);

}  // namespace cv::geo
