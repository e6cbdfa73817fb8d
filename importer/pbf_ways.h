// The ways of one .osm.pbf data block, read straight from its bytes: the
// library's decoder would first copy every way of the block, with all its
// tags, into buffers of its own, the largest part of the import's memory.
#pragma once

#include "road_class.h"

#include <osmium/osm/types.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::importer {

// Called for each way in file order with its id, its tags (the first value
// of a key, as text up to its first NUL, as the library gives it) and its
// node ids; refs is valid during the call only.
using WayVisitor =
    std::function<void(osmium::object_id_type id, const TagLookup& tag, const std::vector<osmium::object_id_type>& refs)>;

// Visits the ways of a decompressed PrimitiveBlock. Throws osmium::pbf_error
// or protozero's exceptions on malformed data, with the library's messages.
void visit_pbf_ways(std::string_view block, const WayVisitor& visit);

}  // namespace cv::importer
