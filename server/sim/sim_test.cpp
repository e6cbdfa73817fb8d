// The simulation's arithmetic: the step, the placement, headings, and the
// bookkeeping of legs (no store involved).
#include "sim/sim.h"

#include "geo/routing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cv::sim {
namespace {

// A point due north of (lat, lon) at `metres` along the meridian, adjusted
// until hav gives the length to 1e-9 m.
geo::Point north_of(geo::Point a, double metres) {
  double deg = metres / 6371000.0 * 180.0 / M_PI;
  geo::Point b{a.lat + deg, a.lon};
  for (int i = 0; i < 5; ++i) b.lat += (metres - geo::hav(a, b)) / 6371000.0 * 180.0 / M_PI;
  return b;
}

TEST(SimStep, HundredMetreSegmentAtDefaultSpeed) {
  geo::Point a{39.17, -77.19};
  geo::Point b = north_of(a, 100.0);
  ASSERT_NEAR(geo::hav(a, b), 100.0, 1e-9);
  Leg leg;
  leg.coords = {a, b};
  Move m = advance(leg, 13.9 * 0.5);
  EXPECT_FALSE(m.ended);
  EXPECT_EQ(leg.seg, 0u);
  EXPECT_NEAR(leg.off, 6.95, 1e-12);
  EXPECT_NEAR(geo::hav(a, m.pos), 6.95, 1e-6);
  EXPECT_EQ(m.heading, 0.0);
  for (int i = 2; i <= 14; ++i) m = advance(leg, 13.9 * 0.5);
  EXPECT_FALSE(m.ended);
  EXPECT_NEAR(leg.off, 97.3, 1e-9);
  m = advance(leg, 13.9 * 0.5);  // the 15th step reaches the end
  EXPECT_TRUE(m.ended);
  EXPECT_EQ(leg.seg, 1u);
  EXPECT_EQ(leg.off, 0.0);
}

TEST(SimStep, PlacementIsLinearInDegrees) {
  geo::Point a{39.0, -77.0}, b{39.001, -76.998};
  Leg leg;
  leg.coords = {a, b};
  double len = geo::hav(a, b);
  Move m = advance(leg, len / 4);
  double f = (len / 4) / len;
  EXPECT_EQ(m.pos.lat, a.lat + (b.lat - a.lat) * f);
  EXPECT_EQ(m.pos.lon, a.lon + (b.lon - a.lon) * f);
}

TEST(SimStep, CrossesShortAndZeroSegmentsInOneStep) {
  geo::Point a{39.17, -77.19};
  geo::Point b = north_of(a, 2.0);
  geo::Point c = b;  // a segment of length 0
  geo::Point d = north_of(c, 50.0);
  Leg leg;
  leg.coords = {a, b, c, d};
  Move m = advance(leg, 6.95);
  EXPECT_FALSE(m.ended);
  EXPECT_EQ(leg.seg, 2u);
  EXPECT_NEAR(leg.off, 4.95, 1e-6);
}

TEST(SimStep, ZeroLengthLastSegmentPlacementUsesOneMetre) {
  geo::Point a{39.17, -77.19};
  Leg leg;
  leg.coords = {a, a};
  Move m = advance(leg, 0.0);  // no move: placed on the zero segment without dividing by zero
  EXPECT_FALSE(m.ended);
  EXPECT_EQ(m.pos.lat, a.lat);
  EXPECT_EQ(m.pos.lon, a.lon);
}

TEST(SimStep, OnePointLegEndsAtOnce) {
  Leg leg;
  leg.coords = {{39.17, -77.19}};
  EXPECT_TRUE(advance(leg, 6.95).ended);
}

TEST(SimStep, RemainderIsDropped) {
  geo::Point a{39.17, -77.19};
  Leg leg;
  leg.coords = {a, north_of(a, 3.0)};
  EXPECT_TRUE(advance(leg, 6.95).ended);
  EXPECT_EQ(leg.seg, 1u);
}

TEST(Heading, CompassAndRawDegrees) {
  geo::Point o{39.17, -77.19};
  EXPECT_EQ(heading_of(o, {39.18, -77.19}), 0.0);
  EXPECT_EQ(heading_of(o, {39.17, -77.18}), 90.0);
  EXPECT_EQ(heading_of(o, {39.16, -77.19}), 180.0);
  EXPECT_EQ(heading_of(o, {39.17, -77.20}), 270.0);
  EXPECT_NEAR(heading_of({0, 0}, {0.00775, 0.01}), 52.22, 0.01);
  EXPECT_EQ(heading_of(o, o), 0.0);
  EXPECT_FALSE(std::signbit(heading_of({0, 0}, {1, -0.0})));
  double tiny = heading_of({0, 0}, {1, -1e-300});
  EXPECT_GE(tiny, 0.0);
  EXPECT_LT(tiny, 360.0);
}

TEST(Legs, SetReplaceClearAndSnapshotOrder) {
  Store unused(":memory:");
  Sim s(unused, 13.9, {});
  s.set_leg(7, {{0, 0}, {0, 1}}, 1, "pickup");
  s.set_leg(3, {{0, 0}}, 2, "trip");
  s.set_leg(9, {{0, 0}}, 3, "pickup");
  auto first7 = s.leg_of(7);
  s.set_leg(7, {{1, 1}, {2, 2}}, 4, "trip");  // replaced: keeps its place, new object
  auto snap = s.snapshot();
  ASSERT_EQ(snap.size(), 3u);
  EXPECT_EQ(snap[0].first, 7);
  EXPECT_EQ(snap[1].first, 3);
  EXPECT_EQ(snap[2].first, 9);
  EXPECT_NE(snap[0].second, first7);
  EXPECT_EQ(snap[0].second->trip, 4);
  EXPECT_EQ(snap[0].second->seg, 0u);
  EXPECT_EQ(snap[0].second->off, 0.0);
  // the arrival's removal spares a newer leg
  EXPECT_FALSE(s.clear_if(7, first7));
  EXPECT_TRUE(s.leg_of(7));
  EXPECT_TRUE(s.clear_if(7, snap[0].second));
  EXPECT_FALSE(s.leg_of(7));
  s.clear(3);
  s.clear(3);  // nothing happens when there is none
  EXPECT_EQ(s.size(), 1u);
}

}  // namespace
}  // namespace cv::sim
