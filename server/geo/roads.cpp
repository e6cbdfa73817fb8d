/*
 * Loads the town's road file: reads and parses the JSON, checks its shape, then builds node
 * positions, a two-way adjacency and the centre of the bounds, and finally the snapping and
 * landmark indexes. Any failure, including a JSON value that cannot be converted, leaves as one
 * std::runtime_error naming the path and the reason.
 */
#include "geo/roads.h"

#include "geo/landmarks.h"
#include "geo/node_index.h"

#include "json/json_read.h"
#include "json/json_write.h"
#include "json/values.h"
#include "platform/read_file.h"

#include <boost/json.hpp>

#include <stdexcept>

namespace cv::geo {
namespace {

// Every load failure passes through here, so each message starts with the file's path.
[[noreturn]] void bad(const std::string& path, const std::string& why) {
  throw std::runtime_error("cannot load road data " + path + ": " + why);
}

}  // namespace

Roads load_roads(const std::string& path) {
  std::string text;
  if (!platform::read_file(path, text)) bad(path, "file missing or unreadable");
  auto doc = json::parse(text);
  if (!doc) bad(path, "not valid JSON");
  if (!doc->is_object()) bad(path, "not a JSON object");
  const auto& obj = doc->get_object();
  const auto* nodes = obj.if_contains("nodes");
  const auto* edges = obj.if_contains("edges");
  if (!nodes || !nodes->is_array()) bad(path, "no \"nodes\" array");
  if (!edges || !edges->is_array()) bad(path, "no \"edges\" array");

  Roads r;
  r.nodes.reserve(nodes->get_array().size());
  try {
    for (const auto& n : nodes->get_array()) {
      // Element 0 is stored as latitude and element 1 as longitude; a longer array is accepted.
      if (!n.is_array() || n.get_array().size() < 2) bad(path, "a node is not a [lat, lon] pair");
      r.nodes.push_back({json::to_float(n.get_array()[0]), json::to_float(n.get_array()[1])});
    }
    // One list per node, so a node without edges still has an empty list.
    r.adj.resize(r.nodes.size());
    for (const auto& e : edges->get_array()) {
      if (!e.is_array() || e.get_array().size() != 5) bad(path, "an edge is not a five-element array");
      const auto& ea = e.get_array();
      std::int64_t a = json::to_int(ea[0]), b = json::to_int(ea[1]);
      double d = json::to_float(ea[4]);
      if (a < 0 || b < 0) bad(path, "an edge names a negative node index");
      // An edge naming node 7 in a file of 5 nodes grows adj to 8 lists so the pushes below stay
      // in range; nodes itself is not grown.
      auto top = static_cast<std::size_t>(std::max(a, b)) + 1;
      if (top > r.adj.size()) r.adj.resize(top);
      // Each edge goes into both lists with its fifth element as the length, in file order.
      r.adj[static_cast<std::size_t>(a)].emplace_back(b, d);
      r.adj[static_cast<std::size_t>(b)].emplace_back(a, d);
    }
    const auto* bounds = obj.if_contains("bounds");
    if (bounds && bounds->is_array() && bounds->get_array().size() == 4) {
      const auto& bb = bounds->get_array();
      // Read as south, west, north, east: bounds [0, 0, 2, 4] give the centre (1, 2).
      r.centre = Bounds{json::to_float(bb[0]), json::to_float(bb[1]), json::to_float(bb[2]), json::to_float(bb[3])}
                     .centre();
    } else {
      bad(path, "no \"bounds\" of four numbers");
    }
  } catch (const json::ConvertError& e) {
    // Conversion errors become the same runtime_error as the shape checks; the runtime_error
    // thrown by bad inside the try is not caught here.
    bad(path, e.what());
  }
  // Both indexes are built from the finished nodes and adj, so this must come last.
  index_roads(r);
  // mapdata holds the parsed document written out again by json::dump.
  r.mapdata = std::make_shared<const platform::KeptBytes>(json::dump(*doc));
  return r;
}

void index_roads(Roads& r) {
  r.index = std::make_shared<const NodeIndex>(r.nodes);
  r.landmarks = landmark_index_for(r.nodes, r.adj);
}

}  // namespace cv::geo
