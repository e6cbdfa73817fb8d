// The reference shortest-path search: Dijkstra's with a lazy binary heap.
#include "geo/scratch_pool.h"
#include "geo/shortest_path.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace cv::geo {
namespace {

constexpr double UNSET = 1e18;

// Search state reused between calls; only the touched entries are reset, so
// a route on a large graph does not clear the whole graph.
struct Scratch {
  std::vector<double> dist;
  std::vector<std::int64_t> pred;
  std::vector<unsigned char> settled;
  std::vector<std::int64_t> touched;
  void prepare(std::size_t n) {
    for (auto i : touched) {
      dist[static_cast<std::size_t>(i)] = UNSET;
      pred[static_cast<std::size_t>(i)] = -1;
      settled[static_cast<std::size_t>(i)] = 0;
    }
    touched.clear();
    if (dist.size() < n) {
      dist.resize(n, UNSET);
      pred.resize(n, -1);
      settled.resize(n, 0);
    }
  }
  void touch(std::int64_t i) { touched.push_back(i); }
};

ScratchPool<Scratch>& scratch_pool() {
  static ScratchPool<Scratch> pool;
  return pool;
}

}  // namespace

NodePath dijkstra_path(const Roads& r, std::int64_t s, std::int64_t t) {
  ScratchLease<Scratch> lease(scratch_pool());
  Scratch& sc = *lease;
  const std::size_t n = std::max(r.adj.size(), r.nodes.size());
  sc.prepare(n);
  auto& dist = sc.dist;
  auto& pred = sc.pred;
  auto& settled = sc.settled;

  using Entry = std::pair<double, std::int64_t>;  // (distance, node): equal distances by node index
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> pq;
  dist[static_cast<std::size_t>(s)] = 0.0;
  sc.touch(s);
  pq.emplace(0.0, s);
  while (!pq.empty()) {
    auto [d, u] = pq.top();
    pq.pop();
    auto ui = static_cast<std::size_t>(u);
    if (settled[ui]) continue;
    settled[ui] = 1;
    if (u == t) break;
    if (ui >= r.adj.size()) continue;
    for (const auto& [v, w] : r.adj[ui]) {
      double nd = d + w;
      auto vi = static_cast<std::size_t>(v);
      if (nd < dist[vi]) {
        if (dist[vi] == UNSET && pred[vi] < 0) sc.touch(v);
        dist[vi] = nd;
        pred[vi] = u;
        pq.emplace(nd, v);
      }
    }
  }

  NodePath out;
  auto ti = static_cast<std::size_t>(t);
  if (dist[ti] >= UNSET) return out;
  for (std::int64_t v = t;; v = pred[static_cast<std::size_t>(v)]) {
    out.nodes.push_back(v);
    if (v == s) break;
  }
  std::reverse(out.nodes.begin(), out.nodes.end());
  out.metres = dist[ti];
  return out;
}

}  // namespace cv::geo
