#include "network.h"

#include <gtest/gtest.h>

#include <array>

namespace cv::importer {
namespace {

TEST(ImportNetwork, PositionsRoundToSixDecimalsHalvesAwayFromZero) {
  const struct {
    double in;
    std::int32_t want;
  } cases[] = {
      {10.0000004, 10000000},  {10.0000005, 10000001},  {10.0000015, 10000002}, {-77.1911315, -77191132},
      {-77.1911314, -77191131}, {-0.0000005, -1},        {0.0000004, 0},        {47.1234565, 47123457},
      {179.9999995, 180000000}, {-89.9999996, -90000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_position({c.in, 0}).lat_e6, c.want) << c.in;
    EXPECT_EQ(round_position({0, c.in}).lon_e6, c.want) << c.in;
  }
}

TEST(ImportNetwork, EqualPositionsMergeAndEachPairOfNodesHasOneEdge) {
  NetworkBuilder b;
  b.add_segment({10.0, 20.0}, {10.0, 20.001}, 1, "residential");
  b.add_segment({10.0000004, 20.0010003}, {10.001, 20.001}, 2, "service");  // starts on the node before
  b.add_segment({10.001, 20.001}, {10.0, 20.001}, 3, "primary");              // the same pair, reversed
  b.add_segment({10.001, 20.001}, {10.0010004, 20.0009996}, 4, "primary");    // ends fall together
  b.add_segment({10.0, 20.0}, {10.001, 20.001}, 5, "tertiary");
  Network n = b.take();
  ASSERT_EQ(n.nodes.size(), 3u);
  EXPECT_EQ(n.nodes[1], (Position{10000000, 20001000}));
  ASSERT_EQ(n.edges.size(), 3u);
  const std::array<std::uint32_t, 3> want[] = {{0, 1, 1}, {1, 2, 2}, {0, 2, 5}};  // a, b, name
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ((std::array{n.edges[i].a, n.edges[i].b, n.edges[i].name}), want[i]) << i;
  EXPECT_EQ(n.edges[0].metres, 109.5);  // 0.001 degrees of longitude at 10 degrees north
  EXPECT_EQ(n.edges[1].metres, 111.2);
}

TEST(ImportNetwork, LargestComponentKeepsOrderAndTheFirstOfEqualParts) {
  NetworkBuilder b;
  b.add_segment({1, 1}, {1, 2}, 0, "service");  // part A: nodes 0, 1
  b.add_segment({5, 5}, {5, 6}, 0, "service");  // part B: nodes 2, 3
  b.add_segment({1, 2}, {1, 3}, 0, "service");  // part A: node 4
  b.add_segment({5, 6}, {5, 7}, 0, "service");  // part B: node 5
  b.add_segment({9, 9}, {9, 8}, 0, "service");  // part C: nodes 6, 7
  Network n = b.take();
  ASSERT_EQ(n.nodes.size(), 8u);
  Network big = largest_component(n);
  // Parts A and B both have three nodes; A holds node 0 and wins.
  ASSERT_EQ(big.nodes.size(), 3u);
  EXPECT_EQ(big.nodes[2], (Position{1000000, 3000000}));
  ASSERT_EQ(big.edges.size(), 2u);
  EXPECT_EQ(big.edges[1].a, 1u);
  EXPECT_EQ(big.edges[1].b, 2u);

  NetworkBuilder c;  // the larger part need not hold node 0
  c.add_segment({1, 1}, {1, 2}, 0, "service");
  c.add_segment({5, 5}, {5, 6}, 0, "service");
  c.add_segment({5, 6}, {5, 7}, 0, "service");
  Network second_wins = largest_component(c.take());
  ASSERT_EQ(second_wins.nodes.size(), 3u);
  EXPECT_EQ(second_wins.nodes[0], (Position{5000000, 5000000}));
  EXPECT_EQ(second_wins.edges[0].a, 0u);
  EXPECT_EQ(second_wins.edges[1].b, 2u);
}

}  // namespace
}  // namespace cv::importer
