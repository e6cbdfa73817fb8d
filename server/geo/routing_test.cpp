// Routing on small hand-made graphs: the haversine distance, snapping with
// its tie rule, Dijkstra's tie rules and the three short cases.
#include "geo/node_index.h"
#include "geo/routing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace cv::geo {
namespace {

struct Edge {
  std::int64_t a, b;
  double len;
};

// A data set of these nodes and edges (adjacency in edge order, as the
// loader builds it) with its snapping index.
Roads install(std::vector<Point> nodes, const std::vector<Edge>& edges) {
  Roads r;
  r.nodes = std::move(nodes);
  r.adj.resize(r.nodes.size());
  for (const auto& e : edges) {
    auto top = static_cast<std::size_t>(std::max(e.a, e.b)) + 1;
    if (top > r.adj.size()) r.adj.resize(top);
    r.adj[static_cast<std::size_t>(e.a)].emplace_back(e.b, e.len);
    r.adj[static_cast<std::size_t>(e.b)].emplace_back(e.a, e.len);
  }
  index_roads(r);
  return r;
}

bool same(Point a, Point b) { return a.lat == b.lat && a.lon == b.lon; }

TEST(Hav, KnownDistances) {
  EXPECT_EQ(hav({39.17, -77.19}, {39.17, -77.19}), 0.0);
  EXPECT_NEAR(hav({0, 0}, {0, 1}), 111194.93, 0.01);
  EXPECT_NEAR(hav({0, 0}, {1, 0}), 111194.93, 0.01);
  EXPECT_EQ(hav({39.160345, -77.209298}, {39.185634, -77.178984}), 3838.7481628084165);  // the value our stored trips were measured with
  EXPECT_EQ(hav({1, 2}, {3, 4}), hav({3, 4}, {1, 2}));
}

TEST(Hav, NoPlaceOnEarthIsADomainError) {
  double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(hav({inf, 0}, {0, 0}), std::domain_error);
  EXPECT_THROW(hav({0, 0}, {0, -inf}), std::domain_error);
  EXPECT_TRUE(std::isnan(hav({std::nan(""), 0}, {0, 0})));
}

TEST(NearestNode, ExactNodeAndLowestIndexOnTies) {
  const Roads roads = install({{0, 0}, {1, 1}, {1, -1}, {-1, 1}, {1, 1}}, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {1, 4, 1}});
  EXPECT_EQ(nearest_node(roads, 1, 1), 1);    // nodes 1 and 4 share the place: 1 wins
  EXPECT_EQ(nearest_node(roads, 1, 0), 0);    // 0, 1, 2 and 4 all score 1.0: the lowest index
  EXPECT_EQ(nearest_node(roads, 1, 0.5), 1);  // 1 and 4 score 0.25: 1
  EXPECT_EQ(nearest_node(roads, 0, 0), 0);
  EXPECT_EQ(nearest_node(roads, 0.5, 0.5), 0);  // 0 and 1 both at 0.5: 0
  EXPECT_EQ(nearest_node(roads, -1, 1), 3);
}

TEST(NearestNode, DegreesNotMetres) {
  // A point 0.001° north of A (about 111 m) and 0.0011° east of B (about 95 m
  // at this latitude) snaps to A.
  Point p{39.17, -77.19};
  const Roads roads = install({{p.lat + 0.001, p.lon}, {p.lat, p.lon + 0.0011}, {p.lat + 1, p.lon + 1}}, {{0, 1, 10}, {1, 2, 10}});
  EXPECT_LT(hav(p, {p.lat, p.lon + 0.0011}), hav(p, {p.lat + 0.001, p.lon}));
  EXPECT_EQ(nearest_node(roads, p.lat, p.lon), 0);
}

TEST(NearestNode, FarOutsideAndNoPlaceAtAll) {
  const Roads roads = install({{0, 0}, {0, 1}, {1, 0}}, {{0, 1, 1}, {1, 2, 1}});
  EXPECT_EQ(nearest_node(roads, -80, 179), 1);
  EXPECT_EQ(nearest_node(roads, 5e8, 0), 2);  // score 2.5e17 < 1e18
  EXPECT_EQ(nearest_node(roads, 2e9, 0), -1);  // every score is 1e18 or more: no node, as the scan
  EXPECT_EQ(nearest_node(roads, std::nan(""), 0), -1);
  EXPECT_EQ(nearest_node(roads, std::numeric_limits<double>::infinity(), 0), -1);
  EXPECT_THROW(route(roads, 2e9, 0, 0, 0), std::domain_error);
}

TEST(Route, EqualDistancesComeOutByNodeIndexAndTheFirstPredecessorStays) {
  // 0 reaches 3 through 1 or through 2 at the same length. The adjacency of 0 lists 2
  // first, but 1 comes out of the queue first (equal distance, lower index)
  // and gives 3 its distance; 2 offers the same distance, which is no strict
  // improvement, so 3 keeps 1 as its predecessor.
  const Roads roads = install({{0, 0}, {0.001, 0.001}, {-0.001, 0.001}, {0, 0.002}},
          {{0, 2, 100}, {0, 1, 100}, {2, 3, 100}, {1, 3, 100}});
  auto [pts, len] = route(roads, 0, 0, 0, 0.002);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_TRUE(same(pts[1], {0.001, 0.001}));
  EXPECT_EQ(len, 200.0);
}

TEST(Route, ShorterStoredLengthWinsOverGeometry) {
  // The stored lengths, not the geometry, weigh the search.
  const Roads roads = install({{0, 0}, {0.001, 0.001}, {-0.001, 0.001}, {0, 0.002}},
          {{0, 1, 100}, {1, 3, 100}, {0, 2, 90}, {2, 3, 100}});
  auto [pts, len] = route(roads, 0, 0, 0, 0.002);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_TRUE(same(pts[1], {-0.001, 0.001}));
  EXPECT_EQ(len, 190.0);
}

TEST(Route, RequestPointsReplaceTheSnappedEnds) {
  const Roads roads = install({{0, 0}, {0, 0.001}, {0, 0.002}, {0, 0.003}}, {{0, 1, 80.5}, {1, 2, 81.5}, {2, 3, 82.5}});
  auto [pts, len] = route(roads, 0.0001, -0.0001, -0.0001, 0.0031);
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_TRUE(same(pts.front(), {0.0001, -0.0001}));
  EXPECT_TRUE(same(pts[1], {0, 0.001}));
  EXPECT_TRUE(same(pts[2], {0, 0.002}));
  EXPECT_TRUE(same(pts.back(), {-0.0001, 0.0031}));
  EXPECT_EQ(len, 80.5 + 81.5 + 82.5);  // the stored lengths, not the points
  EXPECT_NE(len, path_length(pts));
}

TEST(Route, ShortCases) {
  const Roads roads = install({{0, 0}, {0, 0.001}, {1, 1}, {1, 1.001}}, {{0, 1, 111.2}, {2, 3, 97.0}});
  // both ends snap to one node: one point, the end point, length 0
  auto one = route(roads, 0.00001, 0.00001, -0.00002, 0.00003);
  ASSERT_EQ(one.first.size(), 1u);
  EXPECT_TRUE(same(one.first[0], {-0.00002, 0.00003}));
  EXPECT_EQ(one.second, 0.0);
  // a path of two nodes: the two request points, the edge's stored length
  auto two = route(roads, 0.0001, 0, 0.0001, 0.0011);
  ASSERT_EQ(two.first.size(), 2u);
  EXPECT_TRUE(same(two.first[0], {0.0001, 0}));
  EXPECT_TRUE(same(two.first[1], {0.0001, 0.0011}));
  EXPECT_EQ(two.second, 111.2);
  // different connected parts: the straight line and its great-circle length
  auto apart = route(roads, 0.0001, 0, 1.0001, 1.0);
  ASSERT_EQ(apart.first.size(), 2u);
  EXPECT_TRUE(same(apart.first[0], {0.0001, 0}));
  EXPECT_TRUE(same(apart.first[1], {1.0001, 1.0}));
  EXPECT_EQ(apart.second, hav({0.0001, 0}, {1.0001, 1.0}));
}

TEST(Route, SearchStopsAtTheTargetAndRoutesRepeat) {
  const Roads roads = install({{0, 0}, {0, 0.001}, {0, 0.002}}, {{0, 1, 5}, {1, 2, 5}});
  for (int i = 0; i < 3; ++i) {
    auto r = route(roads, 0, 0, 0, 0.002);
    EXPECT_EQ(r.first.size(), 3u);
    EXPECT_EQ(r.second, 10.0);
    auto back = route(roads, 0, 0.002, 0, 0);
    EXPECT_EQ(back.second, 10.0);
  }
}

TEST(Route, AnEdgeBeyondTheNodesFailsOnlyWhenThePathUsesIt) {
  // Node 3 is named by an edge but not in the node list (the loader does not test it).
  const Roads roads = install({{0, 0}, {0, 0.001}, {0, 0.002}}, {{0, 3, 1}, {3, 2, 1}, {0, 1, 50}, {1, 2, 50}});
  EXPECT_THROW(route(roads, 0, 0, 0, 0.002), std::out_of_range);
  EXPECT_EQ(route(roads, 0, 0, 0, 0.001).second, 50.0);
}

TEST(PathLength, SumsTheSegments) {
  EXPECT_EQ(path_length({}), 0.0);
  EXPECT_EQ(path_length({{1, 1}}), 0.0);
  EXPECT_DOUBLE_EQ(path_length({{0, 0}, {0, 1}, {1, 1}}), hav({0, 0}, {0, 1}) + hav({0, 1}, {1, 1}));
}

}  // namespace
}  // namespace cv::geo
