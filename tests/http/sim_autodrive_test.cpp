// The autodrive simulation against the real binary at a high speed: a whole
// autodriven trip, the autodrive switch in each trip status, legs that stand
// still, a suspension that stops the car, and a failing step that the loop
// survives.
#include "http/trips_support.h"

namespace cv::test::mobility {
namespace {

class Autodrive : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.sim_speed = 400;  // 200 m per step
    s = std::make_unique<TestServer>(o);
    db = std::make_unique<Db>(s->db_path());
    admin = s->admin_token();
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
  std::unique_ptr<TestServer> s;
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
  EXPECT_TRUE(eventually([&] { return pos(d) != std::make_pair(C_LAT, C_LON); }, 10000));
  ASSERT_TRUE(eventually([&] { return trip(id, r).at("status") == "ARRIVED"; }, 15000));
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
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(pos(d), std::make_pair(P_LAT, P_LON));

  ASSERT_EQ(act(*s, id, "start", d.token).status, 200);
  ASSERT_TRUE(eventually([&] { return pos(d) == std::make_pair(D_LAT, D_LON); }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto w = trip(id, r);
  EXPECT_EQ(w.at("status"), "IN_TRIP");  // the driver completes by hand
  EXPECT_EQ(pos(d), std::make_pair(D_LAT, D_LON));
  EXPECT_EQ(act(*s, id, "complete", d.token).json().at("status"), "COMPLETED");
  EXPECT_EQ(server_stderr(*s).find("sim tick error"), std::string::npos) << server_stderr(*s);
}

TEST_F(Autodrive, SwitchInEachStatus) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  // ACCEPTED: a leg from the stored position to the pickup
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(pos(d), std::make_pair(C_LAT, C_LON));  // autodrive off: no leg
  autodrive(d, true);
  ASSERT_TRUE(eventually([&] { return trip(id, r).at("status") == "ARRIVED"; }, 15000));
  EXPECT_EQ(pos(d), std::make_pair(P_LAT, P_LON));
  // ARRIVED: no leg
  report_position(*s, d.token, 39.17, -77.19);
  autodrive(d, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(pos(d), std::make_pair(39.17, -77.19));
  // IN_TRIP: start without autodrive, stand elsewhere, switch on: the leg
  // begins at the pickup, wherever the car stood
  autodrive(d, false);
  ASSERT_EQ(act(*s, id, "start", d.token).status, 200);
  report_position(*s, d.token, 39.18, -77.2);
  autodrive(d, true);
  ASSERT_TRUE(eventually([&] { return pos(d) != std::make_pair(39.18, -77.2); }, 10000));
  auto p = pos(d);
  EXPECT_LT(std::abs(p.first - P_LAT) + std::abs(p.second - P_LON), 0.01) << p.first << "," << p.second;
  ASSERT_TRUE(eventually([&] { return pos(d) == std::make_pair(D_LAT, D_LON); }, 20000));
}

TEST_F(Autodrive, FlagOffInTheStoreHoldsTheLegAndSuspensionStopsIt) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", 39.1605, -77.2090);  // far corner: a long pickup leg
  autodrive(d, true);
  std::int64_t id = request_trip(*s, r.token, 39.1850, -77.1795, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  ASSERT_TRUE(eventually([&] { return pos(d) != std::make_pair(39.1605, -77.2090); }, 10000));
  // the flag off in the store (not through the switch, which clears the leg): the car stands
  db->exec("UPDATE drivers SET autodrive=0 WHERE user_id=" + std::to_string(d.id));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto held = pos(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(pos(d), held);
  // on again: the kept leg goes on
  db->exec("UPDATE drivers SET autodrive=1 WHERE user_id=" + std::to_string(d.id));
  ASSERT_TRUE(eventually([&] { return pos(d) != held; }, 10000));
  // a suspension stops the car and leaves the trip ACCEPTED
  subscribe(*s, admin, d.id, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto stopped = pos(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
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
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto p = pos(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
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
  ASSERT_TRUE(eventually([&] { return trip(id, r).at("status") == "ARRIVED"; }, 10000));
  EXPECT_EQ(pos(d), std::make_pair(P_LAT, P_LON));
}

TEST_F(Autodrive, FailingStepsAreReportedAndTheLoopGoesOn) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", 39.1605, -77.2090);
  autodrive(d, true);
  std::int64_t id = request_trip(*s, r.token, 39.1850, -77.1795, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  // Another process holds the file's write lock for longer than the store
  // waits: the steps fail, each with its line on standard error.
  {
    Db locker(s->db_path());
    locker.exec("BEGIN IMMEDIATE");
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    locker.exec("ROLLBACK");
  }
  ASSERT_TRUE(eventually([&] { return server_stderr(*s).find("sim tick error: ") != std::string::npos; }, 5000));
  std::string err = server_stderr(*s);
  EXPECT_NE(err.find("sim tick error: database is locked"), std::string::npos) << err;
  // the loop goes on: the car still reaches the pickup
  ASSERT_TRUE(eventually([&] { return trip(id, r).at("status") == "ARRIVED"; }, 20000));
  EXPECT_EQ(pos(d), std::make_pair(39.1850, -77.1795));
}

}  // namespace
}  // namespace cv::test::mobility
