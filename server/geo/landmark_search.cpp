// The search over the landmark index, in two passes from s:
//  1. A* ordered by distance so far plus bound, each node expanded once: it
//     reaches t quickly along a path whose length is an upper limit of the
//     shortest distance (it may exceed it by rounding, as the bounds carry
//     float noise far larger than the differences between equally short
//     paths, and expanding nodes again on each such difference could cost
//     more than plain Dijkstra on a grid of equal blocks). Its keys are
//     whole multiples of PASS1_QUANTUM, and within one the node farther from
//     s goes first: on a grid of equal blocks, where every node between s and
//     t has the same key but for that noise, the pass then runs straight to
//     t instead of filling the rectangle between them. Any path's length is a
//     valid limit, so this costs no exactness.
//  2. Dijkstra's search exactly as dijkstra_path runs it (same queue order,
//     same strict improvements), except that a node whose distance plus
//     bound exceeds that limit is not queued. Every node on a shortest path,
//     and every node that gives one of its nodes its first shortest
//     distance, stays within the limit (the bound is below the true
//     remaining distance by more than all rounding), and the nodes left
//     out could only ever set longer distances. So the pass settles the same
//     nodes of interest in the same order as plain Dijkstra and returns the
//     same path and metres, ties included, while touching only the narrow
//     region around the route.
// Both passes are bound by memory rather than arithmetic (a node's arcs, its
// slot and its table entries are usually not in cache when first read), so
// each queued node's arcs are fetched ahead when it is queued, and the slots
// and table entries of its neighbours some pushes later, when those arcs
// have arrived.
#include "geo/landmarks.h"
#include "geo/scratch_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace cv::geo {
namespace {

// Pass 1's key unit in metres: well above the bounds' float noise (a few
// centimetres on a 40 km graph), well below a block. Measured on the
// 1,000,000-node grids: 0.05 m and 0.3 m expand more in pass 1, 3 m the same.
constexpr double PASS1_QUANTUM = 1.0;
constexpr std::uint32_t AHEAD = 16;  // pushes between fetching a node's arcs and its neighbours' state
constexpr std::size_t K = LandmarkIndex::LANDMARKS;

// A 4-ary min-heap: half the depth of a binary one, the four children of a
// slot side by side. Entries leave in the order of their operator<.
template <class E>
class QuadHeap {
 public:
  bool empty() const { return v_.empty(); }
  void clear() { v_.clear(); }
  void push(const E& e) {
    std::size_t i = v_.size();
    v_.push_back(e);
    while (i > 0) {
      std::size_t p = (i - 1) / 4;
      if (!(e < v_[p])) break;
      v_[i] = v_[p];
      i = p;
    }
    v_[i] = e;
  }
  E pop() {
    E top = v_.front();
    E last = v_.back();
    v_.pop_back();
    const std::size_t n = v_.size();
    if (n == 0) return top;
    std::size_t i = 0;
    for (std::size_t c; (c = 4 * i + 1) < n;) {
      std::size_t best = c;
      for (std::size_t k = c + 1, end = std::min(c + 4, n); k < end; ++k)
        if (v_[k] < v_[best]) best = k;
      if (!(v_[best] < last)) break;
      v_[i] = v_[best];
      i = best;
    }
    v_[i] = last;
    return top;
  }

 private:
  std::vector<E> v_;
};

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
  struct Entry {  // pass 2
    double key;
    std::uint32_t index;  // the node's index in the node list: equal keys leave by it, as in dijkstra_path
    std::uint32_t node;
    bool operator<(const Entry& o) const { return key < o.key || (key == o.key && index < o.index); }
  };
  struct GuessEntry {  // pass 1: by key in whole quanta, then the farther from s first
    double quanta;
    double g;
    std::uint32_t node;
    bool operator<(const GuessEntry& o) const {
      return quanta < o.quanta || (quanta == o.quanta && (g > o.g || (g == o.g && node < o.node)));
    }
  };

  std::vector<Slot> slots;
  QuadHeap<GuessEntry> guess_heap;
  QuadHeap<Entry> heap;
  std::uint32_t search = 0;  // stamp of the present search; its passes are 2 * search and 2 * search + 1

  void prepare(std::size_t n) {
    if (slots.size() != n || search >= (1u << 29)) {
      slots.assign(n, Slot{UNREACHED, 0, 0, 0, 0});
      search = 0;
    }
    ++search;
  }
};

ScratchPool<SearchState>& search_pool() {
  static ScratchPool<SearchState> pool;
  return pool;
}

// The bound of v: max over the landmarks of |d(L, t) - d(L, v)|, less the
// slack, at least 0.
struct Bounder {
  const float* columns[K];
  float target[K];
  float slack;
  float operator()(std::uint32_t v) const {
    float d = 0;
    for (std::size_t k = 0; k < K; ++k) d = std::max(d, std::fabs(target[k] - columns[k][v]));
    return d > slack ? d - slack : 0.0f;
  }
  void fetch(std::uint32_t v) const {
    for (std::size_t k = 0; k < K; ++k) __builtin_prefetch(columns[k] + v);
  }
};

}  // namespace

NodePath LandmarkIndex::path(std::int64_t s64, std::int64_t t64) const {
  NodePath out;
  if (s64 == t64) {
    out.nodes.push_back(s64);
    return out;
  }
  const std::uint32_t s = internal_[static_cast<std::size_t>(s64)], t = internal_[static_cast<std::size_t>(t64)];
  if (part_[s] != part_[t]) return out;

  Bounder bound{{}, {}, slack_};
  for (std::size_t k = 0; k < K; ++k) bound.columns[k] = column(k), bound.target[k] = column(k)[t];

  ScratchLease<SearchState> lease(search_pool());
  SearchState& st = *lease;
  st.prepare(node_count());
  std::uint32_t pass = 0;
  // The slot of v for the present pass, fresh on its first use in the pass.
  auto slot = [&](std::uint32_t v) -> SearchState::Slot& {
    auto& sl = st.slots[v];
    if ((sl.pass_stamp >> 1) != pass) {
      sl.pass_stamp = pass << 1;
      sl.g = UNREACHED;
      if (sl.bound_stamp != st.search) {
        sl.bound_stamp = st.search;
        sl.bound = bound(v);
      }
    }
    return sl;
  };
  // Nodes queued lately, in order: when one has waited AHEAD pushes, its
  // arcs are in cache and its neighbours' slots and table entries are fetched.
  std::uint32_t recent[AHEAD];
  std::fill_n(recent, AHEAD, s);
  std::uint32_t pushes = 0;
  auto queued = [&](std::uint32_t v) {
    __builtin_prefetch(arcs_.data() + offsets_[v]);
    recent[pushes++ % AHEAD] = v;
  };
  auto fetch_neighbours = [&] {
    const std::uint32_t w = recent[pushes % AHEAD];
    for (std::uint32_t a = offsets_[w]; a < offsets_[w + 1]; ++a) {
      __builtin_prefetch(&st.slots[arcs_[a].head]);
      bound.fetch(arcs_[a].head);
    }
  };
  auto expand = [&](std::uint32_t u) {  // false when u was expanded already in this pass
    auto& sl = st.slots[u];
    if (sl.pass_stamp & 1) return false;
    sl.pass_stamp |= 1;
    return true;
  };

  // Pass 1: the upper limit.
  pass = 2 * st.search;
  auto& guess = st.guess_heap;
  auto guess_push = [&](double f, double g, std::uint32_t v) {
    guess.push(SearchState::GuessEntry{std::floor(f / PASS1_QUANTUM), g, v});
  };
  guess.clear();
  slot(s).g = 0;
  guess_push(slot(s).bound, 0, s);
  while (!guess.empty()) {
    std::uint32_t u = guess.pop().node;
    if (!expand(u)) continue;
    if (u == t) break;
    double gu = st.slots[u].g;
    fetch_neighbours();
    for (std::uint32_t a = offsets_[u]; a < offsets_[u + 1]; ++a) {
      const Arc& arc = arcs_[a];
      auto& sl = slot(arc.head);
      double nd = gu + arc.metres;
      if (nd < sl.g && !(sl.pass_stamp & 1)) {
        sl.g = nd;
        guess_push(nd + sl.bound, nd, arc.head);
        queued(arc.head);
      }
    }
  }
  const double limit = st.slots[t].g;

  // Pass 2: Dijkstra's search within the limit.
  pass = 2 * st.search + 1;
  st.heap.clear();
  slot(s).g = 0;
  st.heap.push({0.0, original_[s], s});
  while (!st.heap.empty()) {
    auto [d, index, u] = st.heap.pop();
    if (!expand(u)) continue;
    if (u == t) break;
    fetch_neighbours();
    for (std::uint32_t a = offsets_[u]; a < offsets_[u + 1]; ++a) {
      const Arc& arc = arcs_[a];
      auto& sl = slot(arc.head);
      double nd = d + arc.metres;
      if (nd < sl.g && nd + sl.bound <= limit) {
        sl.g = nd;
        sl.pred = u;
        st.heap.push({nd, original_[arc.head], arc.head});
        queued(arc.head);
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
