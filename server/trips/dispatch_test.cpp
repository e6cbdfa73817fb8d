// Dispatch reads the drivers busy with a trip under the write lock, at every
// trip request: that read must walk the trips in flight, not every trip ever
// made, which grow without end.
#include "store/store.h"
#include "trips/trip_util.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::trips {
namespace {

TEST(Dispatch, BusyDriversAreReadThroughAnIndex) {
  Store s(":memory:");
  std::string plan;
  for (const auto& row : s.allrows(std::string("EXPLAIN QUERY PLAN ") + BUSY_SQL))
    plan += std::string(row.at("detail").as_string()) + "; ";
  // either of the two indexes of the trips in flight (the second one keeps
  // each driver to one of them)
  EXPECT_TRUE(plan.find("INDEX trips_busy") != std::string::npos ||
              plan.find("INDEX trips_one_in_flight_per_driver") != std::string::npos)
      << plan;
}

}  // namespace
}  // namespace cv::trips
