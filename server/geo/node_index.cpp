#include "geo/node_index.h"

#include <algorithm>
#include <memory>
#include <cmath>

namespace cv::geo {
namespace {

constexpr std::uint32_t LEAF = 8;

}  // namespace

std::int64_t nearest_node_scan(const std::vector<Point>& nodes, double lat, double lon) {
  double best = NO_SCORE;
  std::int64_t best_idx = -1;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    double s = node_score(nodes[i], lat, lon);
    if (s < best) {
      best = s;
      best_idx = static_cast<std::int64_t>(i);
    }
  }
  return best_idx;
}

NodeIndex::NodeIndex(const std::vector<Point>& nodes)
    : cells_(nodes), source_n_(nodes.size()) {
  // Nodes with a coordinate that is not finite never score below 1e18, so
  // they can never be the answer and stay out of the tree.
  pts_.reserve(nodes.size());
  order_.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!std::isfinite(nodes[i].lat) || !std::isfinite(nodes[i].lon)) continue;
    pts_.push_back(nodes[i]);
    order_.push_back(static_cast<std::int64_t>(i));
  }
  if (!pts_.empty()) {
    tree_.reserve(2 * pts_.size() / LEAF + 2);
    build(0, static_cast<std::uint32_t>(pts_.size()));
  }
}

std::int32_t NodeIndex::build(std::uint32_t begin, std::uint32_t end) {
  Box b{pts_[begin].lat, pts_[begin].lat, pts_[begin].lon, pts_[begin].lon};
  for (std::uint32_t i = begin + 1; i < end; ++i) {
    b.lat_lo = std::min(b.lat_lo, pts_[i].lat);
    b.lat_hi = std::max(b.lat_hi, pts_[i].lat);
    b.lon_lo = std::min(b.lon_lo, pts_[i].lon);
    b.lon_hi = std::max(b.lon_hi, pts_[i].lon);
  }
  auto id = static_cast<std::int32_t>(tree_.size());
  tree_.push_back(Node{b, begin, end});
  if (end - begin <= LEAF) return id;

  bool by_lat = (b.lat_hi - b.lat_lo) >= (b.lon_hi - b.lon_lo);
  std::uint32_t mid = begin + (end - begin) / 2;
  // Sort a permutation of the range, then apply it to points and indices.
  std::vector<std::uint32_t> perm(end - begin);
  for (std::uint32_t i = 0; i < perm.size(); ++i) perm[i] = begin + i;
  std::nth_element(perm.begin(), perm.begin() + (mid - begin), perm.end(),
                   [&](std::uint32_t x, std::uint32_t y) {
                     return by_lat ? pts_[x].lat < pts_[y].lat : pts_[x].lon < pts_[y].lon;
                   });
  std::vector<Point> p(perm.size());
  std::vector<std::int64_t> o(perm.size());
  for (std::size_t i = 0; i < perm.size(); ++i) {
    p[i] = pts_[perm[i]];
    o[i] = order_[perm[i]];
  }
  std::copy(p.begin(), p.end(), pts_.begin() + begin);
  std::copy(o.begin(), o.end(), order_.begin() + begin);

  std::int32_t l = build(begin, mid);
  std::int32_t r = build(mid, end);
  tree_[static_cast<std::size_t>(id)].left = l;
  tree_[static_cast<std::size_t>(id)].right = r;
  return id;
}

namespace {

// A lower bound of the score of every point in the box. Rounding is monotone,
// so for a point inside the box the computed score is never below it.
inline double box_bound(double lat, double lon, double lat_lo, double lat_hi, double lon_lo,
                        double lon_hi) {
  double dlat = lat < lat_lo ? lat_lo - lat : (lat > lat_hi ? lat - lat_hi : 0.0);
  double dlon = lon < lon_lo ? lon_lo - lon : (lon > lon_hi ? lon - lon_hi : 0.0);
  double a = dlat * dlat;
  double b = dlon * dlon;
  return a + b;
}

}  // namespace

void NodeIndex::search(std::int32_t n, double lat, double lon, double& best,
                       std::int64_t& best_idx) const {
  const Node& nd = tree_[static_cast<std::size_t>(n)];
  if (nd.left < 0) {
    for (std::uint32_t i = nd.begin; i < nd.end; ++i) {
      double s = node_score(pts_[i], lat, lon);
      if (beats(s, order_[i], best, best_idx)) {
        best = s;
        best_idx = order_[i];
      }
    }
    return;
  }
  const Node& l = tree_[static_cast<std::size_t>(nd.left)];
  const Node& r = tree_[static_cast<std::size_t>(nd.right)];
  double bl = box_bound(lat, lon, l.box.lat_lo, l.box.lat_hi, l.box.lon_lo, l.box.lon_hi);
  double br = box_bound(lat, lon, r.box.lat_lo, r.box.lat_hi, r.box.lon_lo, r.box.lon_hi);
  // Equal bounds may still hold an equal score with a lower index: prune only
  // when the bound is strictly above the best.
  if (bl <= br) {
    if (bl <= best) search(nd.left, lat, lon, best, best_idx);
    if (br <= best) search(nd.right, lat, lon, best, best_idx);
  } else {
    if (br <= best) search(nd.right, lat, lon, best, best_idx);
    if (bl <= best) search(nd.left, lat, lon, best, best_idx);
  }
}

std::int64_t NodeIndex::nearest(double lat, double lon) const {
  if (tree_.empty() || std::isnan(lat) || std::isnan(lon)) return -1;
  if (auto in_cells = cells_.nearest(lat, lon)) return *in_cells;
  double best = NO_SCORE;
  std::int64_t best_idx = -1;
  const Box& b = tree_[0].box;
  if (box_bound(lat, lon, b.lat_lo, b.lat_hi, b.lon_lo, b.lon_hi) <= best)
    search(0, lat, lon, best, best_idx);
  return best_idx;
}

}  // namespace cv::geo
