#include "geo/road_rank.h"

#include "geo/grid_roads.h"
#include "geo/shortest_path.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace cv::geo {
namespace {

// A line 0-1-2-3 (10 m each) and a separate edge 4-5.
Roads small_map() {
  Roads r;
  r.nodes = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}};
  r.adj.resize(6);
  auto edge = [&](int a, int b, double m) {
    r.adj[static_cast<std::size_t>(a)].emplace_back(b, m);
    r.adj[static_cast<std::size_t>(b)].emplace_back(a, m);
  };
  edge(0, 1, 10), edge(1, 2, 10), edge(2, 3, 10), edge(4, 5, 1);
  return r;
}

TEST(RoadRank, NearestByRoadWithTiesAndUnreachableCandidates) {
  const Roads r = small_map();
  struct Case {
    std::int64_t from;
    std::vector<RoadCandidate> candidates;
    std::int64_t id;
    double metres;
  } cases[] = {
      {0, {{7, 3}, {9, 2}}, 9, 20},           // the nearer node wins whatever the ids
      {1, {{8, 0}, {3, 2}}, 3, 10},           // equally near: the lower id
      {1, {{8, 2}, {5, 2}}, 5, 10},           // two on one node: the lower id
      {0, {{4, 0}, {2, 3}}, 4, 0},            // a candidate on the start node
      {0, {{1, 4}, {2, 5}, {6, 3}}, 6, 30},   // another part of the map is left out
      {0, {{1, 4}, {2, 99}}, -1, UNREACHED},  // none reachable (one not even a node)
      {0, {}, -1, UNREACHED},
      {-1, {{1, 0}}, -1, UNREACHED},
  };
  for (const Case& c : cases) {
    auto got = nearest_by_road(r, c.from, c.candidates);
    EXPECT_EQ(got.id, c.id) << "from " << c.from;
    EXPECT_EQ(got.metres, c.metres) << "from " << c.from;
  }
}

// On an irregular grid with gaps, the choice agrees with a reference: the
// plain search's distance to each candidate, the least (lowest id on ties).
TEST(RoadRank, AgreesWithOneSearchPerCandidate) {
  const Roads r = make_grid_roads({30, 30, true, 5});
  std::mt19937_64 rng(9);
  for (int round = 0; round < 40; ++round) {
    std::vector<RoadCandidate> cands;
    for (int i = 0; i < 25; ++i) cands.push_back({100 + i, static_cast<std::int64_t>(rng() % r.nodes.size())});
    const auto from = static_cast<std::int64_t>(rng() % r.nodes.size());
    RoadChoice want;
    for (const auto& c : cands) {
      auto p = dijkstra_path(r, from, c.node);
      if (p.nodes.empty()) continue;
      if (p.metres < want.metres || (p.metres == want.metres && c.id < want.id)) want = {c.id, p.metres};
    }
    auto got = nearest_by_road(r, from, cands);
    EXPECT_EQ(got.id, want.id) << "round " << round;
    EXPECT_DOUBLE_EQ(got.metres, want.metres) << "round " << round;
  }
}

}  // namespace
}  // namespace cv::geo
