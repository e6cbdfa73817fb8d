// The search over the landmark index, in two passes from s:
//  1. A* ordered by distance so far plus bound, each node expanded once: it
//     reaches t quickly along a path whose length is an upper limit of the
//     shortest distance (it may exceed it by rounding, as the bounds carry
//     float noise far larger than the differences between equally short
//     paths, and expanding nodes again on each such difference could cost
//     more than plain Dijkstra on a grid of equal blocks).
//  2. Dijkstra's search exactly as dijkstra_path runs it (same queue order,
//     same strict improvements), except that a node whose distance plus
//     bound exceeds that limit is not queued. Every node on a shortest path,
//     and every node that gives one of its nodes its first shortest
//     distance, stays within the limit (the bound is below the true
//     remaining distance by more than all rounding), and the nodes left
//     out could only ever set longer distances. So the pass settles the same
//     nodes of interest in the same order as plain Dijkstra and returns the
//     same path and metres, ties included, while touching only the narrow
//     region around the route that pass 1 also saw.
#include "geo/landmarks.h"
#include "geo/scratch_pool.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace cv::geo {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Per-node search state. A slot belongs to a pass only where its stamp says
// so, so a search starts without clearing the arrays of a large graph.
struct SearchState {
  struct Slot {
    double g;                   // the best distance from s found in this pass
    std::uint32_t pred;         // the node it came from (pass 2)
    float bound;                // lower bound of the distance left to t
    std::uint32_t bound_stamp;  // the search that computed bound
    std::uint32_t pass_stamp;   // 2 * (the pass that owns g) + 1 once expanded
  };
  struct Entry {
    double key;
    std::uint32_t index;  // the node's index in the node list: equal keys leave by it, as in dijkstra_path
    std::uint32_t node;
    bool operator>(const Entry& o) const { return key > o.key || (key == o.key && index > o.index); }
  };

  std::vector<Slot> slots;
  std::vector<Entry> heap;
  std::uint32_t search = 0;  // stamp of the present search; its passes are 2 * search and 2 * search + 1

  void prepare(std::size_t n) {
    if (slots.size() != n || search >= (1u << 29)) {
      slots.assign(n, Slot{INF, 0, 0, 0, 0});
      search = 0;
    }
    ++search;
  }
  void push(double key, std::uint32_t index, std::uint32_t v) {
    heap.push_back(Entry{key, index, v});
    std::push_heap(heap.begin(), heap.end(), std::greater<Entry>());
  }
  Entry pop() {
    std::pop_heap(heap.begin(), heap.end(), std::greater<Entry>());
    Entry e = heap.back();
    heap.pop_back();
    return e;
  }
};

ScratchPool<SearchState>& search_pool() {
  static ScratchPool<SearchState> pool;
  return pool;
}

// max over the landmarks of |d(L, t) - d(L, v)|, less the slack, at least 0.
// Written as whole-row steps and a halving tree so that it compiles to
// vector instructions.
inline float landmark_bound(const float* row, const float* target, float slack) {
  constexpr int K = LandmarkIndex::LANDMARKS;
  static_assert((K & (K - 1)) == 0, "the halving tree needs a power of two");
  float d[K];
  for (int k = 0; k < K; ++k) d[k] = std::fabs(target[k] - row[k]);
  for (int w = K / 2; w >= 1; w /= 2)
    for (int k = 0; k < w; ++k) d[k] = d[k] > d[k + w] ? d[k] : d[k + w];
  return d[0] > slack ? d[0] - slack : 0.0f;
}

}  // namespace

NodePath LandmarkIndex::path(std::int64_t s64, std::int64_t t64) const {
  NodePath out;
  if (s64 == t64) {
    out.nodes.push_back(s64);
    return out;
  }
  const std::uint32_t s = internal_[static_cast<std::size_t>(s64)], t = internal_[static_cast<std::size_t>(t64)];
  if (part_[s] != part_[t]) return out;

  constexpr std::size_t K = LANDMARKS;
  float target[K];
  std::copy_n(row(t), K, target);

  ScratchLease<SearchState> lease(search_pool());
  SearchState& st = *lease;
  st.prepare(node_count());
  std::uint32_t pass = 0;
  // The slot of v for the present pass, fresh on its first use in the pass.
  auto slot = [&](std::uint32_t v) -> SearchState::Slot& {
    auto& sl = st.slots[v];
    if ((sl.pass_stamp >> 1) != pass) {
      sl.pass_stamp = pass << 1;
      sl.g = INF;
      if (sl.bound_stamp != st.search) {
        sl.bound_stamp = st.search;
        sl.bound = landmark_bound(row(v), target, slack_);
      }
    }
    return sl;
  };
  auto expand = [&](std::uint32_t u) {  // false when u was expanded already in this pass
    auto& sl = st.slots[u];
    if (sl.pass_stamp & 1) return false;
    sl.pass_stamp |= 1;
    return true;
  };

  // Pass 1: the upper limit.
  pass = 2 * st.search;
  st.heap.clear();
  slot(s).g = 0;
  st.push(slot(s).bound, s, s);
  while (!st.heap.empty()) {
    std::uint32_t u = st.pop().node;
    if (!expand(u)) continue;
    if (u == t) break;
    double gu = st.slots[u].g;
    for (std::uint32_t a = offsets_[u]; a < offsets_[u + 1]; ++a) {
      const Arc& arc = arcs_[a];
      auto& sl = slot(arc.head);
      double nd = gu + arc.metres;
      if (nd < sl.g && !(sl.pass_stamp & 1)) {
        sl.g = nd;
        st.push(nd + sl.bound, arc.head, arc.head);
      }
    }
  }
  const double limit = st.slots[t].g;

  // Pass 2: Dijkstra's search within the limit.
  pass = 2 * st.search + 1;
  st.heap.clear();
  slot(s).g = 0;
  st.push(0.0, original_[s], s);
  while (!st.heap.empty()) {
    auto [d, index, u] = st.pop();
    if (!expand(u)) continue;
    if (u == t) break;
    for (std::uint32_t a = offsets_[u]; a < offsets_[u + 1]; ++a) {
      const Arc& arc = arcs_[a];
      auto& sl = slot(arc.head);
      double nd = d + arc.metres;
      if (nd < sl.g && nd + sl.bound <= limit) {
        sl.g = nd;
        sl.pred = u;
        st.push(nd, original_[arc.head], arc.head);
      }
    }
  }

  if (!(st.slots[t].pass_stamp & 1) || (st.slots[t].pass_stamp >> 1) != pass)
    throw std::logic_error("landmark search: the target was not settled");
  for (std::uint32_t v = t;; v = st.slots[v].pred) {
    out.nodes.push_back(original_[v]);
    if (v == s) break;
  }
  std::reverse(out.nodes.begin(), out.nodes.end());
  out.metres = st.slots[t].g;
  return out;
}

}  // namespace cv::geo
