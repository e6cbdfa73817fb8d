// Building the landmark index: validation, the internal numbering and the
// compact copy of the graph. The landmarks themselves: landmark_choice.cpp.
#include "geo/landmarks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::geo {
namespace {

constexpr double MAX_METRES = 1e9;  // longer stored lengths make a graph we leave to plain Dijkstra

// Whether the search can take this graph (see LandmarkIndex::build).
bool searchable(const std::vector<Point>& nodes, const Adjacency& adj) {
  if (nodes.size() >= (std::size_t{1} << 31) || adj.size() != nodes.size()) return false;
  std::size_t arcs = 0;
  for (const auto& list : adj) {
    arcs += list.size();
    for (const auto& [v, w] : list)
      if (v < 0 || static_cast<std::size_t>(v) >= nodes.size() || !(w >= 0 && w <= MAX_METRES)) return false;
  }
  return arcs < (std::size_t{1} << 32);
}

// Position of cell (x, y) of a 65536 x 65536 square along the Hilbert curve.
std::uint32_t hilbert(std::uint32_t x, std::uint32_t y) {
  std::uint32_t d = 0;
  for (std::uint32_t s = 1u << 15; s > 0; s >>= 1) {
    std::uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) x = 0xFFFF - x, y = 0xFFFF - y;
      std::swap(x, y);
    }
  }
  return d;
}

// Node indices in Hilbert curve order of their positions (ties, and
// positions that are not finite, by index).
std::vector<std::uint32_t> curve_order(const std::vector<Point>& nodes) {
  double lat0 = std::numeric_limits<double>::infinity(), lat1 = -lat0, lon0 = lat0, lon1 = -lat0;
  for (const auto& p : nodes)
    if (std::isfinite(p.lat) && std::isfinite(p.lon))
      lat0 = std::min(lat0, p.lat), lat1 = std::max(lat1, p.lat), lon0 = std::min(lon0, p.lon),
      lon1 = std::max(lon1, p.lon);
  auto cell = [](double v, double lo, double hi) {
    double f = hi > lo ? (v - lo) / (hi - lo) : 0.0;
    return static_cast<std::uint32_t>(std::clamp(f, 0.0, 1.0) * 65535.0);
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Point& p = nodes[i];
    bool placed = std::isfinite(p.lat) && std::isfinite(p.lon);
    std::uint32_t key = placed ? hilbert(cell(p.lon, lon0, lon1), cell(p.lat, lat0, lat1)) : 0;
    keyed[i] = {key, static_cast<std::uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> order(nodes.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
  return order;
}

}  // namespace

std::shared_ptr<const LandmarkIndex> LandmarkIndex::build(const std::vector<Point>& nodes, const Adjacency& adj) {
  if (!searchable(nodes, adj)) return nullptr;
  std::shared_ptr<LandmarkIndex> idx(new LandmarkIndex());
  const std::size_t n = nodes.size();
  idx->original_ = curve_order(nodes);
  idx->internal_.resize(n);
  for (std::size_t v = 0; v < n; ++v) idx->internal_[idx->original_[v]] = static_cast<std::uint32_t>(v);

  std::size_t arcs = 0;
  for (const auto& list : adj) arcs += list.size();
  idx->offsets_.reserve(n + 1);
  idx->arcs_.reserve(arcs);
  idx->offsets_.push_back(0);
  for (std::size_t v = 0; v < n; ++v) {
    for (const auto& [w, metres] : adj[idx->original_[v]])
      idx->arcs_.push_back(Arc{metres, idx->internal_[static_cast<std::size_t>(w)]});
    idx->offsets_.push_back(static_cast<std::uint32_t>(idx->arcs_.size()));
  }
  idx->choose_landmarks(nodes);
  return idx;
}

std::size_t LandmarkIndex::memory_bytes() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return sizeof(*this) + bytes(original_) + bytes(internal_) + bytes(offsets_) + bytes(arcs_) +
         bytes(part_) + bytes(table_);
}

std::shared_ptr<const LandmarkIndex> landmark_index_for(const std::vector<Point>& nodes, const Adjacency& adj) {
  if (nodes.size() < LANDMARK_MIN_NODES) return nullptr;
  return LandmarkIndex::build(nodes, adj);
}

}  // namespace cv::geo
