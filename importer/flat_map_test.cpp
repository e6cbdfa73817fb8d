// FlatMap against std::map on keys that collide in the low bits and across
// several growths.
#include "flat_map.h"

#include <gtest/gtest.h>

#include <map>

namespace cv::importer {
namespace {

TEST(FlatMap, KeepsTheFirstValueOfEachKeyThroughGrowth) {
  FlatMap m;
  std::map<std::uint64_t, std::uint32_t> want;
  EXPECT_EQ(m.find(7), FlatMap::NONE);  // empty
  for (std::uint32_t i = 0; i < 5000; ++i) {
    // Keys 0 and all-ones included; every key is offered twice.
    std::uint64_t key = i % 3 == 0 ? std::uint64_t{i} << 32 : ~std::uint64_t{i};
    auto [value, fresh] = m.try_emplace(key, i);
    auto [at, want_fresh] = want.try_emplace(key, i);
    EXPECT_EQ(fresh, want_fresh);
    EXPECT_EQ(value, at->second);
    EXPECT_FALSE(m.try_emplace(key, i + 1).second);
  }
  EXPECT_EQ(m.size(), want.size());
  for (const auto& [key, value] : want) EXPECT_EQ(m.find(key), value);
  EXPECT_EQ(m.find(12345), FlatMap::NONE);
}

}  // namespace
}  // namespace cv::importer
