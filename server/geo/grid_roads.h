// Generated road grids for the routing tests and benchmarks: a rows x cols
// lattice of streets about 22 m apart near the town's latitude.
//  - regular: nodes exactly on the lattice, every edge present, lengths the
//    haversine metres given to one decimal as data sets store them, so that
//    very many paths are equally short;
//  - irregular: nodes moved at random by up to 30% of the spacing, lengths
//    from 0% to 15% longer than the haversine metres and not rounded, and
//    about 5% of the edges left out (a node keeps at least one), so that the
//    shortest path is unique and some places are cut off.
// The same shape and seed give the same data set.
#pragma once

#include "geo/roads.h"

#include <cstdint>

namespace cv::geo {

struct GridShape {
  int rows = 0;
  int cols = 0;
  bool irregular = false;
  std::uint64_t seed = 1;
};

// the nodes and adjacency only (no document, no landmark index); node (i, j) has index
// i * cols + j.
Roads make_grid_roads(const GridShape& shape);

}  // namespace cv::geo
