// Fast exact shortest paths on large road graphs. The index holds, for
// every node, its road distance to 16 landmarks on the rim of its connected
// part; by the triangle inequality they bound from below the distance left
// from any node to any target. The search (landmark_search.cpp) runs A*
// with that bound for an upper limit of the distance, then Dijkstra's own
// search from s, leaving out every node that cannot lie within the limit.
//
// Exactness. The second pass forms every distance as the same running sum of
// stored lengths as dijkstra_path, takes nodes from its queue in the same
// order and keeps the first predecessor in the same way; the nodes it leaves
// out cannot be on a shortest path, as every bound stays below the true
// remaining distance by more than all the rounding of those sums and of the
// stored table can amount to. So it gives dijkstra_path's metres to the bit
// and its very path, ties included. Points in different connected parts are
// told apart at once, without a search.
//
// Why this method, measured (thread CPU time, median per route; the plain
// Dijkstra figures from the same runs):
//  - on the 1,000,000-node grids 2.5 ms (irregular) and 7.8 ms (regular, ties
//    everywhere) against 125-130 ms for plain Dijkstra; on the Liechtenstein
//    extract (11,540 nodes) 0.06-0.08 ms against 0.54 ms. On the regular
//    grid the second pass must settle every node of the equally short paths,
//    often the whole rectangle between s and t, so its cost per node decides:
//    fetching ahead, the 4-ary heap and the table by columns took it from
//    12.5 to 7.8 ms, and the first pass's whole-metre keys (landmark_search.cpp)
//    keep that pass from filling the same rectangle first;
//  - 32 landmarks instead of 16: 2.0 against 3.3 ms on the irregular grid
//    but 9.5 against 7.3 ms on the regular one (the equally short paths
//    stay as many, and each node's entries cost twice the memory), and twice
//    the building time and table;
//  - A* with the haversine bound instead, in the same two passes: 82 ms and
//    0.51 ms. Lengths are stored to 0.1 m, so an edge may be shorter than the
//    haversine of its ends (down to 0.84 of it in the town, 0.97 in the
//    extract) and the bound has to be scaled down; and along a street grid the
//    straight line falls far short of the distance;
//  - 8 landmarks instead of 16: the same on the extract, twice the time on
//    a grid (0.60 against 0.29 ms on 50,000 nodes);
//  - landmarks chosen one by one, each farthest from those before: the same
//    on the extract, slower on a grid (0.38 against 0.20 ms on 50,000
//    nodes), and their searches cannot run at once;
//  - bidirectional search and contraction hierarchies join sums formed in
//    another order (backwards, or through shortcuts), so their metres could
//    differ from plain Dijkstra's in the last bits, and among equally short
//    paths they would choose others.
// Building takes 15 ms of CPU for the extract (1.3 MB) and 2.4-3.1 s for the
// 1,000,000-node grid (141 MB), spread over the cores.
#pragma once

#include "geo/roads.h"
#include "geo/shortest_path.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cv::geo {

class LandmarkIndex {
 public:
  LandmarkIndex(const LandmarkIndex&) = delete;
  LandmarkIndex& operator=(const LandmarkIndex&) = delete;

  static constexpr int LANDMARKS = 16;  // per connected part

  // The index over these nodes and adjacency lists, or null when the graph
  // is one the search does not take (a neighbour index outside the node list, a
  // length that is negative, not finite or above 1e9 m, more than 2^31
  // nodes): plain Dijkstra keeps such data sets' behaviour.
  static std::shared_ptr<const LandmarkIndex> build(const std::vector<Point>& nodes, const Adjacency& adj);

  // The shortest path from s to t (both node indices below node_count()).
  NodePath path(std::int64_t s, std::int64_t t) const;

  std::size_t node_count() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  // Bytes held by the index (graph copy, parts and landmark table).
  std::size_t memory_bytes() const;

 private:
  LandmarkIndex() = default;
  // Parts, landmarks, table and slack (landmark_choice.cpp).
  void choose_landmarks(const std::vector<Point>& nodes);

  // Nodes are renumbered internally along a space-filling curve so that a
  // search's neighbourhood lies in few memory pages; "node" below means the
  // internal number, and original_ gives a node's index in the node list.
  std::vector<std::uint32_t> original_;  // internal -> index in the node list
  std::vector<std::uint32_t> internal_;  // index in the node list -> internal
  struct Arc {
    double metres;       // the edge's stored length
    std::uint32_t head;  // the node it leads to
  };
  std::vector<std::uint32_t> offsets_;   // arcs of node v: [offsets_[v], offsets_[v + 1])
  std::vector<Arc> arcs_;
  std::vector<std::uint32_t> part_;      // connected part of each node
  // Each node's distances to its part's LANDMARKS landmarks, as floats, one
  // column per landmark: column k holds every node's distance to the k-th
  // landmark of its part, in node order, so that the entries of nodes near
  // one another in the search share cache lines (as rows of 16, one line per
  // node, the search ran 20% slower on the 1,000,000-node grids).
  std::vector<float> table_;
  float slack_ = 0;  // subtracted from every bound to cover rounding

  const float* column(std::size_t k) const { return table_.data() + k * node_count(); }
};

// The index that load_roads attaches to a data set: built only for graphs of
// at least LANDMARK_MIN_NODES nodes; smaller ones route by dijkstra_path. Plain
// Dijkstra answers the town (2,118 nodes) in 0.04 ms median and stays under
// about 0.2 ms up to this size, so an index would buy little there, and the
// town keeps the very search that has always answered it; above it, as on
// the extract, plain Dijkstra soon costs more than half a millisecond.
constexpr std::size_t LANDMARK_MIN_NODES = 5000;
std::shared_ptr<const LandmarkIndex> landmark_index_for(const std::vector<Point>& nodes, const Adjacency& adj);

}  // namespace cv::geo
