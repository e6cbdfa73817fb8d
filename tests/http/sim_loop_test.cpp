// The simulation's thread in the real binary: a step that fails is reported
// on standard error, and the loop goes on stepping. (The steps themselves are
// tested in process, tests/routes/sim_autodrive_test.cpp.)
#include "support/trips_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace cv::test::mobility {
namespace {

class SimLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.sim_speed = 400;  // 200 m per step
    s = std::make_unique<TestServer>(o);
    admin = s->admin_token();
  }
  bj::value trip(std::int64_t id, const Account& who) {
    return s->get("/api/trip/" + std::to_string(id), who.token).json();
  }
  void autodrive(const Account& d, bool on) {
    ASSERT_EQ(s->post("/api/driver/autodrive", bj::value(bj::object{{"on", on}}), d.token).status, 200);
  }
  std::pair<double, double> pos(const Account& d) {
    Db db(s->db_path());
    auto id = std::to_string(d.id);
    return {db.num("SELECT lat FROM drivers WHERE user_id=" + id), db.num("SELECT lon FROM drivers WHERE user_id=" + id)};
  }
  std::unique_ptr<TestServer> s;
  std::string admin;
};

TEST_F(SimLoop, FailingStepsAreReportedAndTheLoopGoesOn) {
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
