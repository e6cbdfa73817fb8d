// Snapping a point to the nearest road node without scanning every node:
// square cells for points inside the nodes' box (node_cells.h), a k-d tree
// over the node list for the rest, both answering as the linear scan below to the
// bit, ties included (lowest index among equal squared-degree scores; no node
// at all when every score is 1e18 or more, or not a number).
#pragma once

#include "geo/node_cells.h"
#include "geo/roads.h"

#include <cstdint>
#include <vector>

namespace cv::geo {

// A node's snapping score: squared differences of degrees, not metres.
inline double node_score(Point n, double lat, double lon) {
  double dlat = n.lat - lat;
  double dlon = n.lon - lon;
  double a = dlat * dlat;
  double b = dlon * dlon;
  return a + b;
}

// Whether (score, idx) replaces the best so far under the scan's rule: a
// smaller score wins, an equal score wins only with a lower index, and
// nothing wins from 1e18 up.
inline bool beats(double score, std::int64_t idx, double best, std::int64_t best_idx) {
  return score < best || (score == best && best_idx >= 0 && idx < best_idx);
}

// The linear scan: every node in index order, strict improvement only. -1 when
// no node scores below 1e18.
std::int64_t nearest_node_scan(const std::vector<Point>& nodes, double lat, double lon);

class NodeIndex {
 public:
  explicit NodeIndex(const std::vector<Point>& nodes);
  // The same answer as nearest_node_scan over the nodes it was built from.
  std::int64_t nearest(double lat, double lon) const;

  // How many nodes it was built from.
  std::size_t source_size() const { return source_n_; }

 private:
  struct Box {
    double lat_lo, lat_hi, lon_lo, lon_hi;
  };
  struct Node {
    Box box;               // the tight box of the node points below
    std::uint32_t begin;   // range in order_/pts_
    std::uint32_t end;
    std::int32_t left = -1, right = -1;  // children, -1 for a leaf
  };
  std::int32_t build(std::uint32_t begin, std::uint32_t end);
  void search(std::int32_t n, double lat, double lon, double& best, std::int64_t& best_idx) const;

  NodeCells cells_;                    // the fast path for points inside the box
  std::size_t source_n_ = 0;
  std::vector<Point> pts_;             // points in tree order
  std::vector<std::int64_t> order_;    // node index of each point in tree order
  std::vector<Node> tree_;
};

}  // namespace cv::geo
