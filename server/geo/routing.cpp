// Snapping and shortest routes: plain Dijkstra on a small graph, the
// landmark search on a large one.
#include "geo/routing.h"

#include "geo/landmarks.h"
#include "geo/node_index.h"
#include "geo/shortest_path.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace cv::geo {
namespace {

const Point& node_at(const Roads& r, std::int64_t i) {
  // A path node named by an edge but missing from nodes throws here rather than being read past
  // the end.
  if (i < 0 || static_cast<std::size_t>(i) >= r.nodes.size())
    throw std::out_of_range("road data: node index " + std::to_string(i) + " is not in \"nodes\"");
  return r.nodes[static_cast<std::size_t>(i)];
}

}  // namespace

std::int64_t nearest_node(const Roads& r, double lat, double lon) {
  // The index is trusted only while it covers as many nodes as nodes holds; otherwise every node
  // is scanned.
  const bool indexed = r.index && r.index->source_size() == r.nodes.size();
  return indexed ? r.index->nearest(lat, lon) : nearest_node_scan(r.nodes, lat, lon);
}

std::pair<std::vector<Point>, double> route(const Roads& r, double lat1, double lon1, double lat2, double lon2) {
  std::int64_t s = nearest_node(r, lat1, lon1);
  std::int64_t t = nearest_node(r, lat2, lon2);
  // Either snap giving -1 means no node scored at all.
  if (s < 0 || t < 0) throw std::domain_error("no road node near the point");

  // The landmark search is taken only when built over the current node count; otherwise plain
  // Dijkstra.
  const NodePath path = r.landmarks && r.landmarks->node_count() == r.nodes.size()
                            ? r.landmarks->path(s, t)
                            : dijkstra_path(r, s, t);
  if (path.nodes.empty()) {
    // Unconnected ends: the straight segment between the request points, with its haversine
    // length.
    Point a{lat1, lon1}, b{lat2, lon2};
    return {{a, b}, hav(a, b)};
  }
  std::vector<Point> pts;
  pts.reserve(path.nodes.size());
  for (auto v : path.nodes) pts.push_back(node_at(r, v));
  // With a one-node path front and back are the same element, so only the end point remains, and
  // the length is 0.
  pts.front() = Point{lat1, lon1};
  pts.back() = Point{lat2, lon2};
  return {std::move(pts), path.metres};
}

double path_length(const std::vector<Point>& coords) {
  double total = 0;
  for (std::size_t i = 0; i + 1 < coords.size(); ++i) total += hav(coords[i], coords[i + 1]);
  return total;
}

}  // namespace cv::geo
