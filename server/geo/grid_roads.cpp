/*
 * Builds the nodes row by row, lists every right and downward edge, drops some at random when
 * irregular, restores any dropped edge whose end would otherwise have none, then fills both ends'
 * adjacency. One generator is drawn from in a fixed order (shifts, drop chances, stretches), and
 * only when irregular, so reordering any loop changes the data a seed gives.
 */
#include "geo/grid_roads.h"

#include "geo/routing.h"

#include <cmath>
#include <random>

namespace cv::geo {

Roads make_grid_roads(const GridShape& shape) {
  constexpr double STEP = 0.0002;  // degrees, about 22 m of latitude
  const auto rows = static_cast<std::size_t>(shape.rows), cols = static_cast<std::size_t>(shape.cols);
  std::mt19937_64 rng(shape.seed);
  std::uniform_real_distribution<double> shift(-0.3 * STEP, 0.3 * STEP), longer(0.0, 0.15), chance(0.0, 1.0);

  Roads r;
  r.nodes.reserve(rows * cols);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      Point p{39.0 + static_cast<double>(i) * STEP, -77.3 + static_cast<double>(j) * STEP};
      if (shape.irregular) p = {p.lat + shift(rng), p.lon + shift(rng)};
      r.nodes.push_back(p);
    }
  // The centre is the unshifted lattice's midpoint: with 3 rows it lies at latitude 39.0002,
  // whatever the random shifts.
  r.centre = {39.0 + static_cast<double>(rows - 1) * STEP / 2, -77.3 + static_cast<double>(cols - 1) * STEP / 2};

  // Edges to the right and downwards in row order, each added to both ends.
  std::vector<std::pair<std::size_t, std::size_t>> edges;
  std::vector<bool> dropped;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      std::size_t v = i * cols + j;
      if (j + 1 < cols) edges.emplace_back(v, v + 1);
      if (i + 1 < rows) edges.emplace_back(v, v + cols);
    }
  std::vector<int> degree(r.nodes.size(), 0);
  for (const auto& [a, b] : edges) {
    bool drop = shape.irregular && chance(rng) < 0.05;
    dropped.push_back(drop);
    if (!drop) ++degree[a], ++degree[b];
  }
  // Degrees are raised as edges return, so once one dropped edge reconnects a node, that node's
  // other dropped edges stay out.
  for (std::size_t e = 0; e < edges.size(); ++e)  // no node without a road
    if (dropped[e] && (degree[edges[e].first] == 0 || degree[edges[e].second] == 0)) {
      dropped[e] = false;
      ++degree[edges[e].first], ++degree[edges[e].second];
    }

  r.adj.resize(r.nodes.size());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (dropped[e]) continue;
    auto [a, b] = edges[e];
    double metres = hav(r.nodes[a], r.nodes[b]);
    // Regular lengths round to tenths, 22.26 m becoming 22.3, so that equally long routes tie
    // exactly.
    metres = shape.irregular ? metres * (1.0 + longer(rng)) : std::round(metres * 10) / 10;
    r.adj[a].emplace_back(static_cast<std::int64_t>(b), metres);
    r.adj[b].emplace_back(static_cast<std::int64_t>(a), metres);
  }
  return r;
}

}  // namespace cv::geo
