// The simulation's arithmetic: the step, the placement, headings; and the
// legs as the store keeps them.
#include "sim/sim.h"

#include "geo/routing.h"
#include "sim/route_text.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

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

// The legs as the store keeps them: the route read back to the bit, a
// replacement that starts from the beginning under a new key, the clearing.
TEST(Legs, SetReplaceReadBackAndClear) {
  Store store(":memory:");
  Sim s(store, 13.9, {});
  const std::vector<geo::Point> route{{39.1729895, -77.194141}, {0.1 + 0.2, -1e-300}, {-0.0, 179.99999999999997}};
  s.set_leg(7, route, 1, "pickup");
  auto first = s.leg_of(7);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->coords.size(), route.size());
  for (std::size_t i = 0; i < route.size(); ++i) {
    EXPECT_EQ(first->coords[i].lat, route[i].lat) << i;
    EXPECT_EQ(first->coords[i].lon, route[i].lon) << i;
    EXPECT_EQ(std::signbit(first->coords[i].lat), std::signbit(route[i].lat)) << i;
  }
  EXPECT_EQ(first->trip, 1);
  EXPECT_EQ(first->phase, "pickup");
  EXPECT_NE(first->key, 0);
  store.q("UPDATE sim_legs SET seg=1, off_m=2.5 WHERE driver_id=7");
  EXPECT_EQ(s.leg_of(7)->off, 2.5);

  s.set_leg(7, {{1, 1}, {2, 2}}, 4, "trip");  // replaced: a new key, from the start
  auto second = s.leg_of(7);
  EXPECT_NE(second->key, first->key);
  EXPECT_EQ(second->trip, 4);
  EXPECT_EQ(second->seg, 0u);
  EXPECT_EQ(second->off, 0.0);
  s.set_leg(3, {}, 2, "trip");
  EXPECT_EQ(s.leg_of(3)->coords.size(), 0u);
  EXPECT_EQ(s.size(), 2u);
  s.clear(7);
  s.clear(7);  // nothing happens when there is none
  EXPECT_FALSE(s.leg_of(7));
  EXPECT_EQ(s.size(), 1u);
}

TEST(Legs, RouteTextThatIsNoRouteIsRefused) {
  for (const char* bad : {"1", "1,", "1,2;3", "1;2", "1,2,3", "a,b", "1,2;;3,4"})
    EXPECT_THROW(route_from_text(bad), std::runtime_error) << bad;
  EXPECT_TRUE(route_from_text("").empty());
}

}  // namespace
}  // namespace cv::sim
