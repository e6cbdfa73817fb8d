#include "geo/node_cells.h"

#include "geo/node_index.h"

#include <algorithm>
#include <cmath>

namespace cv::geo {
namespace {

constexpr std::int64_t RINGS = 2;  // rings looked at before the tree takes over

}  // namespace

NodeCells::NodeCells(const std::vector<Point>& nodes) {
  std::vector<std::int64_t> placed;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (std::isfinite(nodes[i].lat) && std::isfinite(nodes[i].lon)) placed.push_back(static_cast<std::int64_t>(i));
  if (placed.empty()) return;
  lat0_ = lat1_ = nodes[static_cast<std::size_t>(placed[0])].lat;
  lon0_ = lon1_ = nodes[static_cast<std::size_t>(placed[0])].lon;
  for (auto i : placed) {
    const Point& p = nodes[static_cast<std::size_t>(i)];
    lat0_ = std::min(lat0_, p.lat), lat1_ = std::max(lat1_, p.lat);
    lon0_ = std::min(lon0_, p.lon), lon1_ = std::max(lon1_, p.lon);
  }

  // Square cells (a degree of latitude and of longitude weigh the same in
  // the score), about two nodes each, and never many more cells than nodes.
  const double n = static_cast<double>(placed.size());
  const double height = lat1_ - lat0_, width = lon1_ - lon0_;
  size_ = height > 0 && width > 0 ? std::sqrt(height * width / std::max(1.0, n / 4)) : std::max(height, width) / n;
  if (!(size_ > 0) || !std::isfinite(size_)) size_ = 1;
  auto count = [&](double extent) { return static_cast<std::int64_t>(std::floor(extent / size_)) + 1; };
  while (static_cast<double>(count(height)) * static_cast<double>(count(width)) > 4 * n + 16) size_ *= 2;
  inv_ = 1 / size_;
  rows_ = count(height);
  cols_ = count(width);

  // Entries grouped by cell, in index order within a cell.
  std::vector<std::uint32_t> cell_of(placed.size());
  start_.assign(static_cast<std::size_t>(rows_ * cols_) + 1, 0);
  for (std::size_t k = 0; k < placed.size(); ++k) {
    const Point& p = nodes[static_cast<std::size_t>(placed[k])];
    cell_of[k] = static_cast<std::uint32_t>(row_of(p.lat) * cols_ + col_of(p.lon));
    ++start_[cell_of[k] + 1];
  }
  for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
  points_.resize(placed.size());
  index_.resize(placed.size());
  std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
  for (std::size_t k = 0; k < placed.size(); ++k) {
    std::uint32_t at = next[cell_of[k]]++;
    points_[at] = nodes[static_cast<std::size_t>(placed[k])];
    index_[at] = placed[k];
  }
}

std::int64_t NodeCells::row_of(double lat) const {
  return std::clamp(static_cast<std::int64_t>((lat - lat0_) * inv_), std::int64_t{0}, rows_ - 1);
}

std::int64_t NodeCells::col_of(double lon) const {
  return std::clamp(static_cast<std::int64_t>((lon - lon0_) * inv_), std::int64_t{0}, cols_ - 1);
}

std::optional<std::int64_t> NodeCells::nearest(double lat, double lon) const {
  if (!(lat >= lat0_ && lat <= lat1_ && lon >= lon0_ && lon <= lon1_)) return std::nullopt;
  const std::int64_t qi = row_of(lat), qj = col_of(lon);
  // Most points are settled by their cell and its eight neighbours: ask for
  // their memory at once rather than one cache miss after another.
  const std::int64_t i0 = std::max<std::int64_t>(qi - 1, 0), i1 = std::min(qi + 1, rows_ - 1);
  const std::int64_t j0 = std::max<std::int64_t>(qj - 1, 0), j1 = std::min(qj + 1, cols_ - 1);
  for (std::int64_t i = i0; i <= i1; ++i) __builtin_prefetch(start_.data() + i * cols_ + j0);
  for (std::int64_t i = i0; i <= i1; ++i)
    for (std::int64_t j = j0; j <= j1; ++j) __builtin_prefetch(points_.data() + start_[static_cast<std::size_t>(i * cols_ + j)]);
  __builtin_prefetch(index_.data() + start_[static_cast<std::size_t>(qi * cols_ + qj)]);
  // Cell borders are measured a little short (eps) to cover the rounding of
  // cell numbers and borders; the score's own rounding is monotone, so a
  // node beyond a distance scores at least that distance squared.
  const double eps = size_ * 1e-6;
  auto gap = [&](double lo, double hi, double v) { return std::max(0.0, std::max(lo - v, v - hi) - eps); };
  auto lat_at = [&](std::int64_t i) { return lat0_ + static_cast<double>(i) * size_; };
  auto lon_at = [&](std::int64_t j) { return lon0_ + static_cast<double>(j) * size_; };
  double best = NO_SCORE;
  std::int64_t best_at = -1;  // position in points_ of the best so far
  auto scan_cell = [&](std::int64_t i, std::int64_t j) {
    if (i < 0 || i >= rows_ || j < 0 || j >= cols_) return;
    double dlat = gap(lat_at(i), lat_at(i + 1), lat), dlon = gap(lon_at(j), lon_at(j + 1), lon);
    if (dlat * dlat + dlon * dlon > best) return;  // no node in it can win or tie
    auto c = static_cast<std::size_t>(i * cols_ + j);
    for (std::uint32_t e = start_[c]; e < start_[c + 1]; ++e) {
      double s = node_score(points_[e], lat, lon);
      // The index is read only on a tie (rare), to keep to one array.
      if (s < best || (s == best && s < NO_SCORE && index_[e] < index_[static_cast<std::size_t>(best_at)]))
        best = s, best_at = e;
    }
  };
  for (std::int64_t r = 0; r <= RINGS; ++r) {
    if (r == 0) {
      scan_cell(qi, qj);
    } else {
      for (std::int64_t j = qj - r; j <= qj + r; ++j) scan_cell(qi - r, j), scan_cell(qi + r, j);
      for (std::int64_t i = qi - r + 1; i <= qi + r - 1; ++i) scan_cell(i, qj - r), scan_cell(i, qj + r);
    }
    // Every unseen node lies beyond a side of the square of cells seen; a
    // side on the edge of the grid has nothing beyond it.
    double beyond = NO_SCORE;
    if (qi - r > 0) beyond = std::min(beyond, gap(-NO_SCORE, lat_at(qi - r), lat));
    if (qi + r < rows_ - 1) beyond = std::min(beyond, gap(lat_at(qi + r + 1), NO_SCORE, lat));
    if (qj - r > 0) beyond = std::min(beyond, gap(-NO_SCORE, lon_at(qj - r), lon));
    if (qj + r < cols_ - 1) beyond = std::min(beyond, gap(lon_at(qj + r + 1), NO_SCORE, lon));
    if (beyond >= NO_SCORE || beyond * beyond > best)  // every cell seen, or none unseen can win
      return best_at < 0 ? -1 : index_[static_cast<std::size_t>(best_at)];
  }
  return std::nullopt;
}

}  // namespace cv::geo
