// The autodrive simulation against the real binary at a high speed: a whole
// autodriven trip, the autodrive switch in each trip status, legs that stand
// still, a suspension that stops the car, and a failing step that the loop
// survives.
//
// "Nothing moved" is checked over whole simulation steps, never over a span of
// time: a witness car drives a long leg and moves at every step, so once it
// has moved twice after a change, a whole step has run since the change.
#include "support/trips_support.h"

namespace cv::test::mobility {
namespace {

// A car that keeps driving between two far corners of the town. Start it
// before any other trip is requested, so that its trip goes to its own driver.
class Witness {
 public:
  void start(Server& s, Db& db, const std::string& admin) {
    s_ = &s;
    db_ = &db;
    rider_ = account(s, "rider", "witness-rider@x.com");
    driver_ = online_driver(s, admin, "witness@x.com", TRIP_TO.first, TRIP_TO.second);
    trip_ = request_trip(s, rider_.token, TRIP_FROM.first, TRIP_FROM.second, TRIP_TO.first, TRIP_TO.second).json().at("id").as_int64();
    if (act(s, trip_, "accept", driver_.token).status != 200) throw std::runtime_error("witness accept failed");
    switch_autodrive(true);
  }

  // Returns once a whole simulation step has run after the call.
  void full_step() {
    auto p1 = next_move(position());
    next_move(p1);
  }

 private:
  static constexpr std::pair<double, double> TRIP_FROM{39.1845, -77.2080};  // north-west
  static constexpr std::pair<double, double> TRIP_TO{39.1615, -77.1800};    // south-east

  std::pair<double, double> position() {
    auto id = std::to_string(driver_.id);
    return {db_->num("SELECT lat FROM drivers WHERE user_id=" + id), db_->num("SELECT lon FROM drivers WHERE user_id=" + id)};
  }
  void switch_autodrive(bool on) {
    if (s_->post("/api/driver/autodrive", bj::value(bj::object{{"on", on}}), driver_.token).status != 200)
      throw std::runtime_error("witness autodrive failed");
  }
  // A witness that stands at the end of its leg gets a new one: the trip
  // begins at an arrival at the pickup, and a finished trip leg begins again
  // at the pickup when autodrive is switched on anew.
  void keep_driving(std::pair<double, double> at) {
    auto status = s_->get("/api/trip/" + std::to_string(trip_), rider_.token).json().at("status");
    if (status == "ARRIVED") {
      act(*s_, trip_, "start", driver_.token);
    } else if (status == "IN_TRIP" && std::abs(at.first - TRIP_TO.first) + std::abs(at.second - TRIP_TO.second) < 1e-9) {
      switch_autodrive(false);
      switch_autodrive(true);
    }
  }
  // Waits until a step moves the witness away from `from`; gives the new place.
  std::pair<double, double> next_move(std::pair<double, double> from) {
    std::pair<double, double> now = from;
    bool moved = eventually([&] {
      now = position();
      if (now != from) return true;
      keep_driving(now);
      return false;
    }, 60000);
    if (!moved) throw std::runtime_error("the witness car stopped moving");
    return now;
  }

  Server* s_ = nullptr;
  Db* db_ = nullptr;
  Account rider_, driver_;
  std::int64_t trip_ = 0;
};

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
  Witness witness;
};

TEST_F(Autodrive, WholeTripDrivesItself) {
  witness.start(*s, *db, admin);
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
  witness.full_step();
  EXPECT_EQ(pos(d), std::make_pair(P_LAT, P_LON));

  ASSERT_EQ(act(*s, id, "start", d.token).status, 200);
  ASSERT_TRUE(eventually([&] { return pos(d) == std::make_pair(D_LAT, D_LON); }, 20000));
  witness.full_step();
  auto w = trip(id, r);
  EXPECT_EQ(w.at("status"), "IN_TRIP");  // the driver completes by hand
  EXPECT_EQ(pos(d), std::make_pair(D_LAT, D_LON));
  EXPECT_EQ(act(*s, id, "complete", d.token).json().at("status"), "COMPLETED");
  EXPECT_EQ(server_stderr(*s).find("sim tick error"), std::string::npos) << server_stderr(*s);
}

TEST_F(Autodrive, SwitchInEachStatus) {
  witness.start(*s, *db, admin);
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  // ACCEPTED: a leg from the stored position to the pickup
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  witness.full_step();
  EXPECT_EQ(pos(d), std::make_pair(C_LAT, C_LON));  // autodrive off: no leg
  autodrive(d, true);
  ASSERT_TRUE(eventually([&] { return trip(id, r).at("status") == "ARRIVED"; }, 15000));
  EXPECT_EQ(pos(d), std::make_pair(P_LAT, P_LON));
  // ARRIVED: no leg
  report_position(*s, d.token, 39.17, -77.19);
  autodrive(d, true);
  witness.full_step();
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
  witness.start(*s, *db, admin);
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", 39.1605, -77.2090);  // far corner: a long pickup leg
  autodrive(d, true);
  std::int64_t id = request_trip(*s, r.token, 39.1850, -77.1795, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  ASSERT_TRUE(eventually([&] { return pos(d) != std::make_pair(39.1605, -77.2090); }, 10000));
  // the flag off in the store (not through the switch, which clears the leg): the car stands
  db->exec("UPDATE drivers SET autodrive=0 WHERE user_id=" + std::to_string(d.id));
  witness.full_step();  // a step under way may still move the car once
  auto held = pos(d);
  witness.full_step();
  EXPECT_EQ(pos(d), held);
  // on again: the kept leg goes on
  db->exec("UPDATE drivers SET autodrive=1 WHERE user_id=" + std::to_string(d.id));
  ASSERT_TRUE(eventually([&] { return pos(d) != held; }, 10000));
  // a suspension stops the car and leaves the trip ACCEPTED
  subscribe(*s, admin, d.id, false);
  witness.full_step();
  auto stopped = pos(d);
  witness.full_step();
  EXPECT_EQ(pos(d), stopped);
  EXPECT_EQ(trip(id, r).at("status"), "ACCEPTED");
  // the trip can still be finished by hand
  EXPECT_EQ(act(*s, id, "arrived", d.token).status, 200);
}

TEST_F(Autodrive, CancelledPickupLegOnlyMovesTheCar) {
  witness.start(*s, *db, admin);
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  autodrive(d, true);
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  ASSERT_EQ(act(*s, id, "cancel", r.token).status, 200);  // clears the leg
  witness.full_step();
  auto p = pos(d);
  witness.full_step();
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
  // Another process holds the file's write lock until a step has given up
  // waiting for it: the step fails with its line on standard error.
  {
    Db locker(s->db_path());
    locker.exec("BEGIN IMMEDIATE");
    bool failed = eventually([&] { return server_stderr(*s).find("sim tick error: ") != std::string::npos; }, 60000);
    locker.exec("ROLLBACK");
    ASSERT_TRUE(failed);
  }
  std::string err = server_stderr(*s);
  EXPECT_NE(err.find("sim tick error: database is locked"), std::string::npos) << err;
  // the loop goes on: the car still reaches the pickup
  ASSERT_TRUE(eventually([&] { return trip(id, r).at("status") == "ARRIVED"; }, 20000));
  EXPECT_EQ(pos(d), std::make_pair(39.1850, -77.1795));
}

}  // namespace
}  // namespace cv::test::mobility
