// The autodrive simulation in process at a high speed, one step at a time:
// a whole autodriven trip, the autodrive switch in each trip status, legs
// that stand still, a suspension that stops the car. The steps are the
// test's own (a RouteServer runs no simulation thread), so "nothing
// moved" holds over exactly the steps the test ran, and a failing step
// fails the test where it happens.
#include "support/trips_support.h"
#include "support/route_server.h"

#include <gtest/gtest.h>

#include <memory>

namespace cv::test::mobility {
namespace {

class Autodrive : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.sim_speed = 400;  // 200 m per step
    s = std::make_unique<RouteServer>(o);
    db = std::make_unique<Db>(s->db_path());
    admin = s->admin_token();
  }
  // One simulation step; a failing step throws.
  void step() { s->app().sim.tick(); }
  // Steps until done() holds, at most as many steps as a car needs to cross
  // the town; gives whether it held.
  template <class Done>
  bool steps_until(Done done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      step();
    }
    return done();
  }
  bj::value trip(std::int64_t id, const Account& who) {
    return s->get("/api/trip/" + std::to_string(id), who.token).json();
  }
  std::pair<double, double> pos(const Account& d) {
    auto id = std::to_string(d.id);
    return {db->num("SELECT lat FROM drivers WHERE user_id=" + id), db->num("SELECT lon FROM drivers WHERE user_id=" + id)};
  }
  void autodrive(const Account& d, bool on) {
    ASSERT_EQ(s->post("/api/driver/autodrive", bj::value(bj::object{{"on", on}}), d.token).status, 200);
  }
  std::unique_ptr<RouteServer> s;
  std::unique_ptr<Db> db;
  std::string admin;
};

TEST_F(Autodrive, WholeTripDrivesItself) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  autodrive(d, true);
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  auto a0 = db->last_audit();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  // it moves, then it arrives by itself exactly at the pickup
  EXPECT_TRUE(steps_until([&] { return pos(d) != std::make_pair(C_LAT, C_LON); }));
  ASSERT_TRUE(steps_until([&] { return trip(id, r).at("status") == "ARRIVED"; }));
  auto v = trip(id, r);
  EXPECT_EQ(v.at("driver_position").at("lat"), P_LAT);
  EXPECT_EQ(v.at("driver_position").at("lon"), P_LON);
  double heading = v.at("driver_position").at("heading").as_double();
  EXPECT_NE(heading, 0.0);  // the last move's heading is kept
  EXPECT_GE(heading, 0.0);
  EXPECT_LT(heading, 360.0);
  expect_error(act(*s, id, "arrived", d.token), 403, "CANNOT_MARK_ARRIVED");
  EXPECT_EQ(db->audit_trail(a0), "trip_accept:" + std::to_string(id));  // the arrival is not audited
  // standing at the pickup: nothing moves
  step();
  EXPECT_EQ(pos(d), std::make_pair(P_LAT, P_LON));

  ASSERT_EQ(act(*s, id, "start", d.token).status, 200);
  ASSERT_TRUE(steps_until([&] { return pos(d) == std::make_pair(D_LAT, D_LON); }));
  step();
  auto w = trip(id, r);
  EXPECT_EQ(w.at("status"), "IN_TRIP");  // the driver completes by hand
  EXPECT_EQ(pos(d), std::make_pair(D_LAT, D_LON));
  EXPECT_EQ(act(*s, id, "complete", d.token).json().at("status"), "COMPLETED");
}

TEST_F(Autodrive, SwitchInEachStatus) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  // ACCEPTED: a leg from the stored position to the pickup
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  step();
  EXPECT_EQ(pos(d), std::make_pair(C_LAT, C_LON));  // autodrive off: no leg
  autodrive(d, true);
  ASSERT_TRUE(steps_until([&] { return trip(id, r).at("status") == "ARRIVED"; }));
  EXPECT_EQ(pos(d), std::make_pair(P_LAT, P_LON));
  // ARRIVED: no leg
  report_position(*s, d.token, 39.17, -77.19);
  autodrive(d, true);
  step();
  EXPECT_EQ(pos(d), std::make_pair(39.17, -77.19));
  // IN_TRIP: start without autodrive, stand elsewhere, switch on: the leg
  // begins at the pickup, wherever the car stood
  autodrive(d, false);
  ASSERT_EQ(act(*s, id, "start", d.token).status, 200);
  report_position(*s, d.token, 39.18, -77.2);
  autodrive(d, true);
  ASSERT_TRUE(steps_until([&] { return pos(d) != std::make_pair(39.18, -77.2); }));
  auto p = pos(d);
  EXPECT_LT(std::abs(p.first - P_LAT) + std::abs(p.second - P_LON), 0.01) << p.first << "," << p.second;
  ASSERT_TRUE(steps_until([&] { return pos(d) == std::make_pair(D_LAT, D_LON); }));
}

TEST_F(Autodrive, FlagOffInTheStoreHoldsTheLegAndSuspensionStopsIt) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", 39.1605, -77.2090);  // far corner: a long pickup leg
  autodrive(d, true);
  std::int64_t id = request_trip(*s, r.token, 39.1850, -77.1795, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  ASSERT_TRUE(steps_until([&] { return pos(d) != std::make_pair(39.1605, -77.2090); }));
  // the flag off in the store (not through the switch, which clears the leg): the car stands
  db->exec("UPDATE drivers SET autodrive=0 WHERE user_id=" + std::to_string(d.id));
  auto held = pos(d);
  step();
  EXPECT_EQ(pos(d), held);
  // on again: the kept leg goes on
  db->exec("UPDATE drivers SET autodrive=1 WHERE user_id=" + std::to_string(d.id));
  ASSERT_TRUE(steps_until([&] { return pos(d) != held; }));
  // a suspension stops the car and leaves the trip ACCEPTED
  subscribe(*s, admin, d.id, false);
  auto stopped = pos(d);
  step();
  EXPECT_EQ(pos(d), stopped);
  EXPECT_EQ(trip(id, r).at("status"), "ACCEPTED");
  // the trip can still be finished by hand
  EXPECT_EQ(act(*s, id, "arrived", d.token).status, 200);
}

TEST_F(Autodrive, CancelledPickupLegOnlyMovesTheCar) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  autodrive(d, true);
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  ASSERT_EQ(act(*s, id, "cancel", r.token).status, 200);  // clears the leg
  auto p = pos(d);
  step();
  EXPECT_EQ(pos(d), p);
  EXPECT_EQ(trip(id, r).at("status"), "CANCELLED");
}

TEST_F(Autodrive, OnePointLegArrivesAtOnce) {
  Account r = account(*s, "rider", "r@x.com");
  // driver and pickup snap to the same node: a one-point leg
  Account d = online_driver(*s, admin, "d@x.com", P_LAT, P_LON + 0.00001);
  autodrive(d, true);
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  ASSERT_TRUE(steps_until([&] { return trip(id, r).at("status") == "ARRIVED"; }));
  EXPECT_EQ(pos(d), std::make_pair(P_LAT, P_LON));
}

}  // namespace
}  // namespace cv::test::mobility
