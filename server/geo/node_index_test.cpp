// The snapping index against the linear scan, on the shipped data
// set and on generated node sets full of ties, for points inside the bounds,
// far outside and where no node scores below 1e18.
#include "geo/node_index.h"
#include "geo/roads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

namespace cv::geo {
namespace {

std::string roads_path() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "roads.json").string();
}

void compare(const std::vector<Point>& nodes, const std::vector<Point>& queries) {
  NodeIndex idx(nodes);
  int shown = 0;
  for (const auto& q : queries) {
    auto want = nearest_node_scan(nodes, q.lat, q.lon);
    auto got = idx.nearest(q.lat, q.lon);
    if (want != got && shown++ < 10)
      ADD_FAILURE() << "point (" << q.lat << ", " << q.lon << "): scan " << want << ", index " << got;
  }
}

std::vector<Point> random_queries(std::mt19937_64& rng, double lat0, double lat1, double lon0, double lon1,
                                  int n) {
  std::uniform_real_distribution<double> la(lat0, lat1), lo(lon0, lon1);
  std::vector<Point> q;
  for (int i = 0; i < n; ++i) q.push_back({la(rng), lo(rng)});
  return q;
}

TEST(NodeIndex, MatchesTheScanOnTheShippedRoads) {
  Roads r = load_roads(roads_path());
  ASSERT_EQ(r.nodes.size(), 2118u);
  std::mt19937_64 rng(42);
  // Inside and around the bounds.
  compare(r.nodes, random_queries(rng, 39.15, 39.195, -77.22, -77.17, 40000));
  // Anywhere on Earth.
  compare(r.nodes, random_queries(rng, -90, 90, -180, 180, 20000));
  // Far beyond Earth, up to where no node scores below 1e18.
  compare(r.nodes, random_queries(rng, -1.2e9, 1.2e9, -1.2e9, 1.2e9, 5000));
  // Every node itself, and points halfway between consecutive nodes.
  std::vector<Point> q(r.nodes.begin(), r.nodes.end());
  for (std::size_t i = 0; i + 1 < r.nodes.size(); ++i)
    q.push_back({(r.nodes[i].lat + r.nodes[i + 1].lat) / 2, (r.nodes[i].lon + r.nodes[i + 1].lon) / 2});
  compare(r.nodes, q);
}

TEST(NodeIndex, MatchesTheScanWithManyTies) {
  // An integer grid with duplicates: equal scores everywhere.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> coord(-20, 20);
  std::vector<Point> nodes;
  for (int i = 0; i < 3000; ++i) nodes.push_back({coord(rng) * 0.5, coord(rng) * 0.5});
  std::vector<Point> q;
  std::uniform_int_distribution<int> qc(-50, 50);
  for (int i = 0; i < 20000; ++i) q.push_back({qc(rng) * 0.25, qc(rng) * 0.25});
  compare(nodes, q);
  compare(nodes, random_queries(rng, -30, 30, -30, 30, 20000));
}

TEST(NodeIndex, EdgeCases) {
  double inf = std::numeric_limits<double>::infinity();
  std::vector<Point> nodes{{1, 1}, {std::nan(""), 0}, {inf, 0}, {1, 1}, {-1, -1}};
  NodeIndex idx(nodes);
  std::vector<Point> q{{1, 1}, {0, 0}, {inf, 0}, {-inf, 5}, {std::nan(""), 1}, {1e9, 1e9}, {7e8, 0}};
  for (const auto& p : q) EXPECT_EQ(idx.nearest(p.lat, p.lon), nearest_node_scan(nodes, p.lat, p.lon));
  EXPECT_EQ(idx.nearest(0, 0), 0);
  EXPECT_EQ(NodeIndex({}).nearest(0, 0), -1);
}

TEST(NodeIndex, DenseClustersAndEmptySpace) {
  // Two dense clusters and a lone node far apart: points in the empty space
  // between them are settled by the tree, points in the clusters by cells.
  std::mt19937_64 rng(5);
  std::vector<Point> nodes;
  for (auto [lat, lon] : {std::pair{39.0, -77.3}, std::pair{39.5, -76.8}}) {
    std::uniform_real_distribution<double> d(-0.002, 0.002);
    for (int i = 0; i < 4000; ++i) nodes.push_back({lat + d(rng), lon + d(rng)});
  }
  nodes.push_back({39.25, -76.9});
  compare(nodes, random_queries(rng, 38.99, 39.51, -77.31, -76.79, 20000));
  compare(nodes, random_queries(rng, 38.997, 39.003, -77.303, -77.297, 20000));
}

TEST(NodeIndex, LargeGrid) {
  std::vector<Point> nodes;
  for (int i = 0; i < 500; ++i)
    for (int j = 0; j < 500; ++j) nodes.push_back({39.0 + i * 0.0002, -77.3 + j * 0.0002});
  std::mt19937_64 rng(3);
  compare(nodes, random_queries(rng, 38.99, 39.11, -77.31, -77.19, 3000));
}

}  // namespace
}  // namespace cv::geo
