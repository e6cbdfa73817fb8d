/*
 * Checks clip_segment against a table of segments with known cuts, then checks that an inside end
 * comes back unchanged and that a cut end lands on the box.
 */
#include "clip.h"

#include <gtest/gtest.h>

namespace cv::importer {
namespace {

// Latitudes 10 to 11 and longitudes 20 to 22, as the cases show: the east cut moves longitude 23
// back to 22.
constexpr geo::Bounds BOX{10.0, 20.0, 11.0, 22.0};

struct Case {
  const char* what;
  geo::Point p, q;
  bool kept;
  geo::Point want_p, want_q;
};

TEST(ImportClip, SegmentsAreCutAtTheBoxEdge) {
  // The slant case traced: from (9.5, 20.5) to (11.5, 21.5) the south edge gives t = 0.25,
  // longitude 20.75, and the north edge gives t = 0.75, longitude 21.25. The corner-only case
  // enters and leaves at t = 0.5, so t0 >= t1 drops it.
  const Case cases[] = {
      {"inside", {10.2, 20.5}, {10.8, 21.5}, true, {10.2, 20.5}, {10.8, 21.5}},
      {"leaves east", {10.5, 21.0}, {10.5, 23.0}, true, {10.5, 21.0}, {10.5, 22.0}},
      {"enters from the south, direction kept", {9.0, 21.0}, {10.5, 21.0}, true, {10.0, 21.0}, {10.5, 21.0}},
      {"diagonal out through the north", {10.5, 21.0}, {11.5, 21.5}, true, {10.5, 21.0}, {11.0, 21.25}},
      {"through the box, both ends outside", {10.5, 19.0}, {10.5, 23.0}, true, {10.5, 20.0}, {10.5, 22.0}},
      {"through two edges at a slant", {9.5, 20.5}, {11.5, 21.5}, true, {10.0, 20.75}, {11.0, 21.25}},
      {"along the edge itself", {10.0, 20.5}, {10.0, 21.5}, true, {10.0, 20.5}, {10.0, 21.5}},
      {"outside", {12.0, 20.5}, {12.5, 21.5}, false, {}, {}},
      {"passes the corner outside", {9.0, 21.0}, {10.5, 19.0}, false, {}, {}},
      {"touches a corner only", {9.0, 21.0}, {11.0, 19.0}, false, {}, {}},
  };
  for (const Case& c : cases) {
    auto got = clip_segment(c.p, c.q, BOX);
    ASSERT_EQ(got.has_value(), c.kept) << c.what;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->first.lat, c.want_p.lat) << c.what;
    EXPECT_DOUBLE_EQ(got->first.lon, c.want_p.lon) << c.what;
    EXPECT_DOUBLE_EQ(got->second.lat, c.want_q.lat) << c.what;
    EXPECT_DOUBLE_EQ(got->second.lon, c.want_q.lon) << c.what;
  }
}

TEST(ImportClip, EndsInsideStayBitForBitAndCutPointsLieOnTheBox) {
  geo::Point inside{10.123456789, 20.987654321};
  auto got = clip_segment(inside, {10.9, 22.7}, BOX);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.lat, inside.lat);
  EXPECT_EQ(got->first.lon, inside.lon);
  EXPECT_EQ(got->second.lon, 22.0);
  EXPECT_TRUE(BOX.contains(got->second));
}

}  // namespace
}  // namespace cv::importer
