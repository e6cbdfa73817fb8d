// From an OpenStreetMap file to the road network of a data set.
#pragma once

#include "clip.h"
#include "network.h"
#include "progress.h"

#include <optional>
#include <string>
#include <vector>

namespace cv::importer {

struct ImportRequest {
  std::string input;
  std::optional<geo::Bounds> box;  // cut the roads at this box
  bool largest_component = false;
};

struct ImportResult {
  Network network;
  std::vector<std::string> names;  // street names by Edge::name; 0 is ""
  std::size_t missing_nodes = 0;   // way nodes the file has no position for
};

// Reads the file and builds the network: one edge per pair of consecutive
// way nodes (ways in ascending id order), cut at the box. A pair with a node
// that the file lacks gives no edge. Throws InputError when the file cannot
// be read or no road is left.
ImportResult import_roads(const ImportRequest& request, Progress& progress);

// The box as "S,W,N,E" with the numbers' shortest exact text.
std::string box_text(const geo::Bounds& box);

}  // namespace cv::importer
