#include "metrics/exposition.h"
#include "metrics/metrics.h"

#include <gtest/gtest.h>

namespace cv::metrics {
namespace {

using namespace std::chrono_literals;

// An observation lands in the first bucket whose bound it does not exceed;
// the exposition's buckets are cumulative and end in +Inf, the count.
TEST(Histogram, BucketsByUpperBoundAndCumulativeExposition) {
  const double bounds[] = {0.001, 0.01};
  Histogram h(bounds);
  for (std::chrono::nanoseconds d : {0ns, 1000000ns, 1000001ns, 10000000ns, 11000000ns, 5000000000ns}) h.observe(d);
  Exposition out;
  out.histogram("x_seconds", {{"route", "/a"}}, h);
  EXPECT_EQ(out.text(),
            "x_seconds_bucket{route=\"/a\",le=\"0.001\"} 2\n"
            "x_seconds_bucket{route=\"/a\",le=\"0.01\"} 4\n"
            "x_seconds_bucket{route=\"/a\",le=\"+Inf\"} 6\n"
            "x_seconds_sum{route=\"/a\"} 5.023000001\n"
            "x_seconds_count{route=\"/a\"} 6\n");
}

TEST(Exposition, EscapesLabelValuesAndHelpText) {
  Exposition out;
  out.family("y_total", "counter", "a \\ help\nline");
  out.sample("y_total", {{"v", "a\"b\\c\nd"}}, std::uint64_t{3});
  EXPECT_EQ(out.text(),
            "# HELP y_total a \\\\ help\\nline\n# TYPE y_total counter\n"
            "y_total{v=\"a\\\"b\\\\c\\nd\"} 3\n");
}

}  // namespace
}  // namespace cv::metrics
