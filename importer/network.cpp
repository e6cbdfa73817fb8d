/*
 * Builds a road graph without duplicates and can cut it down to its largest connected part.
 * Positions are rounded to millionths of a degree and keyed in a FlatMap, so segments that meet at
 * the same rounded point share a node; a second FlatMap, keyed by the ordered node pair, drops
 * repeated edges.
 */
#include "network.h"

#include "geometry/haversine.h"

#include <cmath>
#include <numeric>

namespace cv::importer {
namespace {

std::int32_t round_e6(double degrees) {
  auto e7 = std::llround(degrees * 1e7);
  // Rounds at the seventh decimal, then rounds half away from zero: 10.1234565 gives 101234565,
  // then (101234565 + 5) / 10 = 10123457. Integer division truncates, hence the sign test.
  return static_cast<std::int32_t>(e7 >= 0 ? (e7 + 5) / 10 : (e7 - 5) / 10);
}

std::uint64_t key(std::uint32_t hi, std::uint32_t lo) { return (std::uint64_t{hi} << 32) | lo; }

std::uint64_t position_key(Position p) {
  // The casts keep the bit pattern, so negative coordinates still give distinct keys.
  return key(static_cast<std::uint32_t>(p.lat_e6), static_cast<std::uint32_t>(p.lon_e6));
}

double metres(Position a, Position b) {
  return std::round(geo::hav({a.lat(), a.lon()}, {b.lat(), b.lon()}) * 10) / 10;
}

// Disjoint sets over node indices, for the connected parts.
struct Parts {
  std::vector<std::uint32_t> parent;
  explicit Parts(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
  std::uint32_t find(std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace

Position round_position(geo::Point p) { return {round_e6(p.lat), round_e6(p.lon)}; }

std::uint32_t NetworkBuilder::node_at(Position p) {
  auto [index, fresh] = node_of_.try_emplace(position_key(p), static_cast<std::uint32_t>(net_.nodes.size()));
  if (fresh) net_.nodes.push_back(p);
  return index;
}

void NetworkBuilder::add_segment(geo::Point p, geo::Point q, std::uint32_t name, std::string_view road_class) {
  Position pa = round_position(p), pb = round_position(q);
  // A segment shorter than the rounding collapses to one point and yields nothing.
  if (pa == pb) return;
  // Both nodes come into being only with the edge, so every node ends one.
  std::uint32_t known_a = node_of_.find(position_key(pa)), known_b = node_of_.find(position_key(pb));
  // A pair already joined, in either direction, is dropped, and the first edge keeps its name and
  // class.
  if (known_a != FlatMap::NONE && known_b != FlatMap::NONE &&
      joined_.find(key(std::min(known_a, known_b), std::max(known_a, known_b))) != FlatMap::NONE)
    return;
  std::uint32_t a = node_at(pa), b = node_at(pb);
  joined_.try_emplace(key(std::min(a, b), std::max(a, b)), 1);
  net_.edges.push_back({a, b, name, road_class, metres(pa, pb)});
}

Network largest_component(const Network& net) {
  Parts parts(net.nodes.size());
  for (const Edge& e : net.edges) parts.join(e.a, e.b);
  std::vector<std::uint32_t> size(net.nodes.size(), 0);
  for (std::uint32_t i = 0; i < net.nodes.size(); ++i) ++size[parts.find(i)];
  // Each part's root is its lowest index, so the first largest root wins ties.
  std::uint32_t best = 0;
  for (std::uint32_t i = 0; i < net.nodes.size(); ++i)
    if (size[i] > size[best]) best = i;

  Network out;
  std::vector<std::uint32_t> renumber(net.nodes.size(), 0);
  for (std::uint32_t i = 0; i < net.nodes.size(); ++i) {
    // Edges are filtered by their a end only, since both ends of an edge lie in one part; kept
    // nodes and edges keep their order.
    if (parts.find(i) != best) continue;
    renumber[i] = static_cast<std::uint32_t>(out.nodes.size());
    out.nodes.push_back(net.nodes[i]);
  }
  for (const Edge& e : net.edges) {
    if (parts.find(e.a) != best) continue;
    Edge kept = e;
    kept.a = renumber[e.a];
    kept.b = renumber[e.b];
    out.edges.push_back(kept);
  }
  return out;
}

}  // namespace cv::importer
