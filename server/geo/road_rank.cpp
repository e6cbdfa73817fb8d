/*
 * Finds the nearest candidate by road with a single Dijkstra search from the start node.
 * Candidates are first marked on their nodes, keeping the lowest id per node; the search then
 * settles nodes in distance order and stops once a settled distance exceeds the best candidate's.
 * Scratch arrays come from a pool and are reused across calls.
 */
#include "geo/road_rank.h"

#include "geo/scratch_pool.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace cv::geo {
namespace {

// Per node: the lowest candidate id standing there, and the search's
// distances; only touched entries are reset between searches.
struct RankScratch {
  std::vector<std::int64_t> owner;
  std::vector<double> dist;
  std::vector<std::size_t> owned, reached;
  // Clears only the entries listed as touched by the previous search, then grows the arrays if
  // this graph is larger; they never shrink.
  void prepare(std::size_t n) {
    for (auto i : owned) owner[i] = -1;
    for (auto i : reached) dist[i] = UNREACHED;
    owned.clear();
    reached.clear();
    if (owner.size() < n) {
      owner.resize(n, -1);
      dist.resize(n, UNREACHED);
    }
  }
};

ScratchPool<RankScratch>& rank_scratch_pool() {
  static ScratchPool<RankScratch> pool;
  return pool;
}

}  // namespace

RoadChoice nearest_by_road(const Roads& r, std::int64_t from, std::span<const RoadCandidate> candidates) {
  RoadChoice best;
  // Taking the larger size admits nodes without an adjacency list, which the search guards against
  // further down.
  const std::size_t n = std::max(r.adj.size(), r.nodes.size());
  if (from < 0 || static_cast<std::size_t>(from) >= n || candidates.empty()) return best;
  ScratchLease<RankScratch> lease(rank_scratch_pool());
  RankScratch& sc = *lease;
  sc.prepare(n);
  for (const auto& c : candidates) {
    if (c.node < 0 || static_cast<std::size_t>(c.node) >= n) continue;
    auto i = static_cast<std::size_t>(c.node);
    if (sc.owner[i] < 0) sc.owned.push_back(i);
    // Several candidates at one node keep the lowest id: ids 7 then 3 at node 5 leave owner 3.
    if (sc.owner[i] < 0 || c.id < sc.owner[i]) sc.owner[i] = c.id;
  }
  if (sc.owned.empty()) return best;

  using Entry = std::pair<double, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> pq;
  const auto start = static_cast<std::size_t>(from);
  sc.dist[start] = 0.0;
  sc.reached.push_back(start);
  pq.emplace(0.0, start);
  while (!pq.empty()) {
    auto [d, u] = pq.top();
    pq.pop();
    if (d > sc.dist[u]) continue;  // a stale entry
    // Strictly greater, so nodes at exactly the best distance are still settled and can replace it
    // with a lower id.
    if (d > best.metres) break;    // every candidate left is farther
    if (sc.owner[u] >= 0 && (d < best.metres || sc.owner[u] < best.id)) best = {sc.owner[u], d};
    if (u >= r.adj.size()) continue;
    for (const auto& [v, w] : r.adj[u]) {
      const double nd = d + w;
      auto vi = static_cast<std::size_t>(v);
      if (nd < sc.dist[vi]) {
        // Logged on first reach so the next prepare resets it.
        if (sc.dist[vi] == UNREACHED) sc.reached.push_back(vi);
        sc.dist[vi] = nd;
        pq.emplace(nd, vi);
      }
    }
  }
  return best;
}

}  // namespace cv::geo
