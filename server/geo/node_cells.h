// The fast path of snapping: the nodes' box cut into square cells of about
// two nodes each. A point inside the box looks at its own cell and the rings
// of cells around it until no unseen node can score as low as the best one
// seen (ties included, so the lowest index among equal scores wins as in the
// scan). When that takes more than a few rings (a point in a large empty
// area), the caller asks the k-d tree instead.
#pragma once

#include "geo/roads.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace cv::geo {

// The scan's starting best: no node scoring this or more is ever chosen.
inline constexpr double NO_SCORE = 1e18;

class NodeCells {
 public:
  // Over the nodes with finite coordinates.
  explicit NodeCells(const std::vector<Point>& nodes);
  // The scan's answer, or nothing when the point lies outside the box or
  // the rings did not settle it.
  std::optional<std::int64_t> nearest(double lat, double lon) const;

 private:
  double lat0_ = 0, lon0_ = 0, lat1_ = -1, lon1_ = -1;  // the box; empty until a node is in it
  double size_ = 1;                                     // cell side in degrees
  double inv_ = 1;                                      // 1 / size_
  std::int64_t rows_ = 0, cols_ = 0;
  std::vector<std::uint32_t> start_;  // entries of cell (i, j): [start_[i * cols_ + j], start_[... + 1])
  std::vector<Point> points_;         // by cell, each cell's by index
  std::vector<std::int64_t> index_;   // the node index of each of points_

  std::int64_t row_of(double lat) const;
  std::int64_t col_of(double lon) const;
};

}  // namespace cv::geo
