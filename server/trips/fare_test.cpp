// The fare: 250 cents, 120 a kilometre, 25 a minute, cut to whole cents, at
// least 500; values that cannot make a fare are refused.
#include "trips/trips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace cv::trips {
namespace {

TEST(Fare, WholeCentsWithTheMinimum) {
  struct Case {
    double dist_m, secs;
    std::int64_t cents;
  };
  const Case cases[] = {
      {3000, 600, 860},    // 250 + 360 + 250
      {4321, 437, 950},    // 950.6...: cut, not rounded
      {4321, 438, 951},    // one second more crosses the next cent
      {1000, 60, 500},     // 395 lifts to the minimum
      {0, 6000, 2750},     // no distance: time alone
      {0, 0, 500},
      {2125, 0, 505},      // 505 exactly, above the minimum
      {-100000, 0, 500},   // negative totals lift to the minimum too
  };
  for (const auto& c : cases) EXPECT_EQ(fare_for(c.dist_m, c.secs), c.cents) << c.dist_m << " m, " << c.secs << " s";
}

TEST(Fare, RefusesWhatCannotBeAFare) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(fare_for(inf, 0), std::domain_error);
  EXPECT_THROW(fare_for(0, std::nan("")), std::domain_error);
  EXPECT_THROW(fare_for(1e300, 0), std::overflow_error);
}

}  // namespace
}  // namespace cv::trips
