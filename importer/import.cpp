/*
 * Turns an input file into a road network in two reads: first the road ways with their node
 * references, then positions for only those referenced nodes. Each consecutive pair of positioned
 * nodes becomes a segment, clipped to the box when one is given, and the builder merges the
 * segments into nodes and edges.
 */
#include "import.h"

#include "json/json_write.h"
#include "osm_input.h"

namespace cv::importer {
namespace {

geo::Point lat_lon(osmium::Location l) { return {l.lat_without_check(), l.lon_without_check()}; }

}  // namespace

// No spaces, in south, west, north, east order.
std::string box_text(const geo::Bounds& box) {
  return json::repr_double(box.south) + "," + json::repr_double(box.west) + "," +
         json::repr_double(box.north) + "," + json::repr_double(box.east);
}

ImportResult import_roads(const ImportRequest& request, Progress& progress) {
  check_input(request.input);
  RoadWays roads = read_road_ways(request.input, progress);
  if (roads.ways.empty()) throw InputError(request.input + " holds no drivable roads");
  NodeLocations locations(roads.refs);
  locations.read(request.input, progress);

  ImportResult result;
  NetworkBuilder builder;
  for (const RoadWays::Way& way : roads.ways) {
    const auto* ref = roads.refs.data() + way.first_ref;
    osmium::Location prev = locations.find(ref[0]);
    // Each missing reference is counted, so a node that several ways share counts once per
    // reference.
    if (!prev.valid()) ++result.missing_nodes;
    for (std::uint32_t i = 1; i < way.ref_count; ++i) {
      osmium::Location here = locations.find(ref[i]);
      if (!here.valid()) ++result.missing_nodes;
      if (prev.valid() && here.valid()) {
        geo::Point p = lat_lon(prev), q = lat_lon(here);
        if (!request.box) {
          builder.add_segment(p, q, way.name, way.road_class);
        } else if (auto cut = clip_segment(p, q, *request.box)) {
          builder.add_segment(cut->first, cut->second, way.name, way.road_class);
        }
      }
      // Moving on even when here has no position means a gap is never bridged: the way breaks
      // there.
      prev = here;
    }
  }
  if (builder.empty()) {
    if (request.box)
      throw InputError("no road of " + request.input + " lies inside the box " + box_text(*request.box));
    throw InputError("the roads of " + request.input + " have no node positions in the file");
  }
  result.network = request.largest_component ? largest_component(builder.take()) : builder.take();
  result.names = std::move(roads.names);
  return result;
}

}  // namespace cv::importer
