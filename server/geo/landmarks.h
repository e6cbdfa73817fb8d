// Fast exact shortest paths on large road graphs: A* search guided by
// landmark distances (for each node, its road distance to a few chosen nodes
// of its connected part; the triangle inequality turns them into a lower
// bound of the distance left to the target).
//
// Exactness. The search runs forwards from s and forms every distance as the
// same running sum of stored lengths that dijkstra_path forms, and its bound
// is kept below the true remaining distance by more than all the rounding of
// those sums and of the stored table can amount to. It therefore settles t at
// exactly the distance dijkstra_path gives, to the last bit. Where several
// paths are equally short it may return another of them; a unique shortest
// path comes out the same. Points in different connected parts are told
// apart at once, without a search.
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

  // Landmarks per connected part; see landmarks.cpp for how it was chosen.
  static constexpr int kLandmarks = 16;

  // The index over these nodes and adjacency lists, or null when the graph
  // is one the search does not take (a neighbour index outside NODES, a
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
  // internal number, and original_ gives a node's index in NODES.
  std::vector<std::uint32_t> original_;  // internal -> index in NODES
  std::vector<std::uint32_t> internal_;  // index in NODES -> internal
  struct Arc {
    double metres;       // the edge's stored length
    std::uint32_t head;  // the node it leads to
  };
  std::vector<std::uint32_t> offsets_;   // arcs of node v: [offsets_[v], offsets_[v + 1])
  std::vector<Arc> arcs_;
  std::vector<std::uint32_t> part_;      // connected part of each node
  // kLandmarks distances per node, to its part's landmarks, as floats; rows
  // start on a cache line (table_ begins at table_offset_).
  std::vector<float> table_;
  std::size_t table_offset_ = 0;
  float slack_ = 0;  // subtracted from every bound to cover rounding

  const float* row(std::uint32_t v) const { return table_.data() + table_offset_ + std::size_t{v} * kLandmarks; }
  float* row(std::uint32_t v) { return table_.data() + table_offset_ + std::size_t{v} * kLandmarks; }
};

// The index that load_roads attaches to a data set: built only for graphs of
// at least kLandmarkMinNodes nodes; smaller ones route by dijkstra_path.
constexpr std::size_t kLandmarkMinNodes = 5000;
std::shared_ptr<const LandmarkIndex> landmark_index_for(const std::vector<Point>& nodes, const Adjacency& adj);

}  // namespace cv::geo
