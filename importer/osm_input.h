// Reading the roads of an OpenStreetMap file (.osm, .osm.bz2, .osm.pbf) in
// two passes: first the road ways, then the positions of just their nodes,
// so that memory follows the roads, not the whole file.
#pragma once

#include "progress.h"

#include <osmium/osm/location.hpp>
#include <osmium/osm/types.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cv::importer {

// A file that cannot be read as OpenStreetMap data; the message says why.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file names this build reads, for messages: ".osm.pbf, .osm, ...".
std::string readable_formats();

// Throws InputError when the file's name does not say a format, or says one
// that this build cannot read, or the file cannot be opened.
void check_input(const std::string& path);

struct RoadWays {
  struct Way {
    osmium::object_id_type id = 0;
    std::size_t first_ref = 0;     // into refs
    std::uint32_t ref_count = 0;
    std::uint32_t name = 0;        // into names
    std::string_view road_class;   // see road_class.h
  };
  std::vector<std::string> names{""};  // street names; 0 is the unnamed street
  std::vector<Way> ways;               // in ascending way id order
  std::vector<osmium::object_id_type> refs;  // the ways' node ids, back to back
};

// Pass one: every way that road_class() accepts. Throws InputError.
RoadWays read_road_ways(const std::string& path, Progress& progress);

// The positions of a set of nodes.
class NodeLocations {
 public:
  // Positions for these node ids (any order, repeats allowed), all unknown.
  explicit NodeLocations(std::vector<osmium::object_id_type> ids);
  // The node's position; an invalid location when the file lacks the node.
  osmium::Location find(osmium::object_id_type id) const;
  // Pass two: fills in the positions from the file. Throws InputError.
  void read(const std::string& path, Progress& progress);

 private:
  std::vector<osmium::object_id_type> ids_;  // sorted, unique
  std::vector<osmium::Location> locations_;  // beside ids_
};

}  // namespace cv::importer
