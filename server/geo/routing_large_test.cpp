// The landmark search against plain Dijkstra, the same metres to the bit and
// the same nodes: on generated grids (irregular, where the shortest path is
// unique, and regular, full of equally short paths), on small graphs with
// every odd case, and on a road data set named by CORVANTIS_TEST_ROADS; route()
// on a large data set; the graphs left to plain Dijkstra, the town among them.
#include "geo/grid_roads.h"
#include "geo/landmarks.h"
#include "geo/node_index.h"
#include "geo/routing.h"
#include "geo/shortest_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>

namespace cv::geo {
namespace {

// Both searches for every pair: the same metres to the bit and the same
// nodes (among equally short paths, the same choice).
void compare(const Roads& r, const LandmarkIndex& idx, const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs) {
  int shown = 0;
  for (const auto& [s, t] : pairs) {
    NodePath want = dijkstra_path(r, s, t);
    NodePath got = idx.path(s, t);
    if ((got.metres != want.metres || got.nodes != want.nodes) && shown++ < 5)
      ADD_FAILURE() << s << " -> " << t << ": Dijkstra " << want.nodes.size() << " nodes, " << std::hexfloat
                    << want.metres << " m; landmarks " << got.nodes.size() << " nodes, " << got.metres << " m";
  }
}

std::vector<std::pair<std::int64_t, std::int64_t>> random_pairs(std::size_t nodes, int count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::int64_t> pick(0, static_cast<std::int64_t>(nodes) - 1);
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(pick(rng), pick(rng));
  return out;
}

TEST(LandmarkRouting, IrregularGridGivesDijkstrasPaths) {
  Roads grid = make_grid_roads({200, 200, true, 11});
  auto idx = landmark_index_for(grid.nodes, grid.adj);
  ASSERT_NE(idx, nullptr);  // 40,000 nodes: large enough for the index
  compare(grid, *idx, random_pairs(grid.nodes.size(), 300, 1));
}

TEST(LandmarkRouting, RegularGridGivesDijkstrasPathsAmongTies) {
  // Equally short paths everywhere, whose running sums differ in the last
  // bits by the order of their blocks: the same metres to the bit, and
  // the same choice among them.
  Roads grid = make_grid_roads({120, 120, false, 1});
  auto idx = landmark_index_for(grid.nodes, grid.adj);
  ASSERT_NE(idx, nullptr);
  compare(grid, *idx, random_pairs(grid.nodes.size(), 300, 2));
}

TEST(LandmarkRouting, MoreGridsGiveDijkstrasPaths) {
  // The first pass keys by whole metres and prefers the node farther from s
  // among equal keys; whatever path it finds, the answer stays Dijkstra's.
  struct Case {
    const char* what;
    GridShape shape;
    double scale;  // every stored length multiplied by this
  };
  for (const Case& c : {
           // east-west blocks round to 17.3 m in the south and 17.2 m in the
           // north, so the equally short paths fill only part of the rectangle
           Case{"regular, tall across the rounding change", {700, 30, false, 1}, 1.0},
           Case{"irregular, another seed", {150, 150, true, 7}, 1.0},
           // a whole route within one key unit of the first pass
           Case{"regular, blocks of a few millimetres", {90, 90, false, 1}, 1e-4},
           Case{"irregular, blocks of a few millimetres", {90, 90, true, 3}, 1e-4},
           Case{"regular, blocks of 100 km", {90, 90, false, 1}, 5000.0},
       }) {
    SCOPED_TRACE(c.what);
    Roads grid = make_grid_roads(c.shape);
    for (auto& list : grid.adj)
      for (auto& arc : list) arc.second *= c.scale;
    auto idx = landmark_index_for(grid.nodes, grid.adj);
    ASSERT_NE(idx, nullptr);
    compare(grid, *idx, random_pairs(grid.nodes.size(), 150, 4));
  }
}

TEST(LandmarkRouting, SmallGraphsWithEveryOddCase) {
  // Zero and tiny lengths, parallel edges of different lengths, a cycle of
  // ties, a node without edges and a separate part; every pair compared.
  Roads r;
  r.nodes.resize(9);
  r.adj.resize(9);
  auto edge = [&](std::int64_t a, std::int64_t b, double m) {
    r.adj[static_cast<std::size_t>(a)].emplace_back(b, m);
    r.adj[static_cast<std::size_t>(b)].emplace_back(a, m);
  };
  edge(0, 1, 0.1), edge(1, 2, 0.2), edge(0, 2, 0.3), edge(2, 3, 0.0), edge(3, 4, 5.5), edge(3, 4, 4.5),
      edge(4, 5, 1e-300), edge(5, 0, 4.8), edge(7, 8, 12.0);  // node 6 has no edge
  auto idx = LandmarkIndex::build(r.nodes, r.adj);
  ASSERT_NE(idx, nullptr);
  std::vector<std::pair<std::int64_t, std::int64_t>> all;
  for (std::int64_t s = 0; s < 9; ++s)
    for (std::int64_t t = 0; t < 9; ++t) all.emplace_back(s, t);
  compare(r, *idx, all);
  EXPECT_TRUE(idx->path(0, 7).nodes.empty());
  EXPECT_EQ(idx->path(6, 6).nodes, std::vector<std::int64_t>{6});
}

TEST(LandmarkRouting, GraphsLeftToPlainDijkstra) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::int64_t b;
    double metres;
  };
  for (const Case& c : {Case{"a neighbour beyond the node list", 2, 1.0}, Case{"a negative length", 1, -1.0},
                        Case{"a length that is not a number", 1, nan}, Case{"an infinite length", 1, inf},
                        Case{"a length above 1e9 m", 1, 2e9}}) {
    Roads r;
    r.nodes.resize(2);
    r.adj.resize(static_cast<std::size_t>(std::max<std::int64_t>(c.b, 1)) + 1);
    r.adj[0].emplace_back(c.b, c.metres);
    r.adj[static_cast<std::size_t>(c.b)].emplace_back(0, c.metres);
    EXPECT_EQ(LandmarkIndex::build(r.nodes, r.adj), nullptr) << c.what;
  }
}

TEST(LandmarkRouting, TheTownKeepsPlainDijkstra) {
  auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "roads.json";
  Roads town = load_roads(path.string());
  EXPECT_EQ(town.landmarks, nullptr);
}

TEST(LandmarkRouting, RouteUsesTheIndexOfALargeDataSet) {
  Roads grid = make_grid_roads({150, 150, true, 5});
  grid.landmarks = landmark_index_for(grid.nodes, grid.adj);
  ASSERT_NE(grid.landmarks, nullptr);
  grid.index = std::make_shared<const NodeIndex>(grid.nodes);
  Roads plain = grid;
  plain.landmarks = nullptr;
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> lat(38.999, 39.031), lon(-77.301, -77.269);
  for (int i = 0; i < 20; ++i) {
    double a = lat(rng), b = lon(rng), c = lat(rng), d = lon(rng);
    auto [pts, metres] = route(grid, a, b, c, d);
    NodePath want = dijkstra_path(plain, nearest_node(grid, a, b), nearest_node(grid, c, d));
    EXPECT_EQ(metres, want.nodes.empty() ? hav({a, b}, {c, d}) : want.metres);
    ASSERT_EQ(pts.size(), want.nodes.empty() ? 2 : want.nodes.size());
    for (std::size_t k = 1; k + 1 < pts.size(); ++k) {
      EXPECT_EQ(pts[k].lat, plain.nodes[static_cast<std::size_t>(want.nodes[k])].lat);
      EXPECT_EQ(pts[k].lon, plain.nodes[static_cast<std::size_t>(want.nodes[k])].lon);
    }
  }
}

// A real road network: CORVANTIS_TEST_ROADS names its roads.json.
TEST(LandmarkRouting, RoadsFromTheEnvironment) {
  const char* file = std::getenv("CORVANTIS_TEST_ROADS");
  if (!file || !*file) GTEST_SKIP() << "CORVANTIS_TEST_ROADS names no roads.json to compare on";
  Roads r = load_roads(file);
  auto idx = r.landmarks ? r.landmarks : LandmarkIndex::build(r.nodes, r.adj);
  ASSERT_NE(idx, nullptr) << file << " holds a graph the landmark search does not take";
  compare(r, *idx, random_pairs(r.nodes.size(), 300, 3));
}

}  // namespace
}  // namespace cv::geo
