// The simulation's leader among server processes on one database, played by
// two applications (two stores) on it in this process. On PostgreSQL exactly
// one of them steps the cars and passes lapsed offers on, whichever process
// wrote the legs; when the leader goes (its application ended, or its lock's
// connection ended as a PostgreSQL restart ends it) the other takes the lead
// within a bounded poll and drives every car on from its stored leg to the
// trip's end, and a leader that has not noticed yet writes nothing. On SQLite
// the one process leads from the start.
#include "support/trips_support.h"
#include "support/route_server.h"

#include "app/metrics_page.h"
#include "geometry/haversine.h"
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace cv::test::mobility {
namespace {

// The long pickup leg of the town: ~20 steps at 200 m a step.
constexpr double FAR_LAT = 39.1605, FAR_LON = -77.2090;
constexpr double PICK_LAT = 39.1850, PICK_LON = -77.1795;

class SimLeader : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void start(ServerOptions o = {}) {
    o.sim_speed = 400;  // 200 m per step
    a = std::make_unique<RouteServer>(o);
    o.use_existing_db = true;
    o.db_path = a->db_path();
    b = std::make_unique<RouteServer>(o);
    db = std::make_unique<Db>(a->db_path());
    admin = a->admin_token();
  }
  static sim::Sim& sim_of(RouteServer& s) { return s.app().sim; }
  static bool leads(RouteServer& s) { return sim_of(s).leadership().leads(); }
  // The gauge as a scrape shows it.
  static std::string gauge(RouteServer& s) {
    const std::string page = app::render_metrics(s.app(), nullptr);
    const std::string name = "\ncorvantis_sim_leader ";
    const auto at = page.find(name);
    return at == std::string::npos ? "missing" : page.substr(at + name.size(), 1);
  }
  std::pair<double, double> pos(const Account& d) {
    auto id = std::to_string(d.id);
    return {db->num("SELECT lat FROM drivers WHERE user_id=" + id), db->num("SELECT lon FROM drivers WHERE user_id=" + id)};
  }
  // How far along its route the driver's stored leg is, in metres.
  double along(RouteServer& s, const Account& d) {
    auto leg = sim_of(s).leg_of(d.id);
    if (!leg) return -1;
    double m = leg->off;
    for (std::size_t i = 0; i < leg->seg; ++i) m += geo::hav(leg->coords[i], leg->coords[i + 1]);
    return m;
  }
  bj::value trip(RouteServer& s, std::int64_t id, const Account& who) {
    return s.get("/api/trip/" + std::to_string(id), who.token).json();
  }
  // Periods of s until done() holds, at most as many as a car needs to
  // cross the town; gives whether it held.
  template <class Done>
  bool periods_until(RouteServer& s, Done done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      sim_of(s).lead_and_step();
    }
    return done();
  }
  // A driver with autodrive on at the far corner, a trip to the pickup
  // accepted: all through b, whichever leads.
  std::int64_t accepted_trip(Account& r, Account& d) {
    r = account(*b, "rider", "r@x.com");
    d = online_driver(*b, admin, "d@x.com", FAR_LAT, FAR_LON);
    EXPECT_EQ(b->post("/api/driver/autodrive", bj::value(bj::object{{"on", true}}), d.token).status, 200);
    auto id = request_trip(*b, r.token, PICK_LAT, PICK_LON, D_LAT, D_LON).json().at("id").as_int64();
    EXPECT_EQ(act(*b, id, "accept", d.token).status, 200);
    return id;
  }

  std::unique_ptr<RouteServer> a, b;  // b on a's database, ended first
  std::unique_ptr<Db> db;
  std::string admin;
};

TEST_F(SimLeader, OneProcessSteps) {
  if (!test_postgres()) {
    // SQLite: the one process leads from the start, with nothing to contest.
    EXPECT_TRUE(leads(*a));
    EXPECT_EQ(gauge(*a), "1");
    EXPECT_TRUE(sim_of(*a).lead_and_step());
    return;
  }
  EXPECT_FALSE(leads(*a));  // no one leads before its first period
  EXPECT_EQ(gauge(*a), "0");
  ASSERT_TRUE(sim_of(*a).lead_and_step());
  Account r, d;
  const std::int64_t id = accepted_trip(r, d);  // the leg written by the follower
  const auto start = pos(d);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(sim_of(*b).lead_and_step());
    EXPECT_EQ(pos(d), start);  // the follower moved nothing
  }
  EXPECT_TRUE(sim_of(*a).lead_and_step());
  EXPECT_NE(pos(d), start);
  EXPECT_EQ(gauge(*a), "1");
  EXPECT_EQ(gauge(*b), "0");
  EXPECT_EQ(db->text("SELECT term FROM sim_leader"), "1");
  EXPECT_EQ(trip(*a, id, r).at("status"), "ACCEPTED");
}

// A lapsed offer is passed on by the leader's period only.
TEST_F(SimLeader, OnlyTheLeaderPassesLapsedOffersOn) {
  if (!test_postgres()) GTEST_SKIP() << "contested on PostgreSQL only";
  b.reset();
  a.reset();
  ServerOptions o;
  o.env["CORVANTIS_OFFER_SECONDS"] = "15";
  start(o);
  ASSERT_TRUE(sim_of(*a).lead_and_step());
  Account r = account(*b, "rider", "r@x.com");
  Account d = online_driver(*b, admin, "d@x.com", C_LAT, C_LON);
  a->set_time(1e9);
  b->set_time(1e9);
  auto id = request_trip(*b, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  const auto a0 = db->last_audit();
  a->set_time(1e9 + 16);
  b->set_time(1e9 + 16);
  EXPECT_FALSE(sim_of(*b).lead_and_step());
  EXPECT_EQ(trip(*b, id, r).at("status"), "OFFERED");
  EXPECT_EQ(db->audit_trail(a0), "");
  EXPECT_TRUE(sim_of(*a).lead_and_step());
  EXPECT_EQ(trip(*b, id, r).at("status"), "NO_DRIVERS");
  EXPECT_NE(db->audit_trail(a0).find("trip_offer_expired:" + std::to_string(id)), std::string::npos)
      << db->audit_trail(a0);
}

// How the leader goes, and what the old leader does next.
enum class Loss {
  ApplicationEnded,       // its process ends: its connections close
  ConnectionEndedNoticed,  // its lock's connection ends (as a PostgreSQL restart ends it); its next period notices
  ConnectionEndedUnaware,  // the same, but it makes a step before it notices, once the other leads
};

class SimLeaderTakeover : public SimLeader, public ::testing::WithParamInterface<Loss> {};

TEST_P(SimLeaderTakeover, TheOtherGoesOnWithEveryCar) {
  if (!test_postgres()) GTEST_SKIP() << "contested on PostgreSQL only";
  ASSERT_TRUE(sim_of(*a).lead_and_step());
  Account r, d;
  const std::int64_t id = accepted_trip(r, d);
  const auto start = pos(d);
  ASSERT_TRUE(sim_of(*a).lead_and_step());
  ASSERT_TRUE(sim_of(*a).lead_and_step());
  ASSERT_NE(pos(d), start);
  const auto where = pos(d);
  const double done = along(*b, d);
  ASSERT_GT(done, 0);

  const Loss loss = GetParam();
  if (loss == Loss::ApplicationEnded) {
    a->stop();
  } else {
    const int pid = sim_of(*a).leadership().lock_backend_pid();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(db->text("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)"), "t");
  }
  if (loss == Loss::ConnectionEndedNoticed) {
    // It stops leading and steps nothing.
    EXPECT_FALSE(sim_of(*a).lead_and_step());
    EXPECT_FALSE(leads(*a));
    EXPECT_EQ(gauge(*a), "0");
    EXPECT_EQ(pos(d), where);
  }
  ASSERT_TRUE(eventually([&] { return leads(*b) || sim_of(*b).lead_and_step(); }));
  EXPECT_EQ(gauge(*b), "1");
  EXPECT_EQ(db->text("SELECT term FROM sim_leader"), "2");
  // The first step of the new leader goes on from where the car was.
  EXPECT_NEAR(along(*b, d), done + 200, 1e-6);
  EXPECT_NE(pos(d), where);

  if (loss == Loss::ConnectionEndedUnaware) {
    // Its term is over: its step writes nothing, and it stops leading.
    const auto before = pos(d);
    const double at = along(*b, d);
    EXPECT_THROW(sim_of(*a).tick(), sim::Deposed);
    EXPECT_EQ(pos(d), before);
    EXPECT_EQ(along(*b, d), at);
    EXPECT_FALSE(leads(*a));
    EXPECT_EQ(gauge(*a), "0");
  }
  if (loss != Loss::ApplicationEnded) {
    // The lead is taken: the old leader's periods step nothing.
    const auto before = pos(d);
    EXPECT_FALSE(sim_of(*a).lead_and_step());
    EXPECT_EQ(pos(d), before);
  }

  // The trip reaches its end under the new leader.
  ASSERT_TRUE(periods_until(*b, [&] { return trip(*b, id, r).at("status") == "ARRIVED"; }));
  EXPECT_EQ(pos(d), std::make_pair(PICK_LAT, PICK_LON));
  ASSERT_EQ(act(*b, id, "start", d.token).status, 200);
  ASSERT_TRUE(periods_until(*b, [&] { return pos(d) == std::make_pair(D_LAT, D_LON); }));
  EXPECT_EQ(act(*b, id, "complete", d.token).json().at("status"), "COMPLETED");
  EXPECT_FALSE(sim_of(*b).leg_of(d.id));
}

INSTANTIATE_TEST_SUITE_P(Losses, SimLeaderTakeover,
                         ::testing::Values(Loss::ApplicationEnded, Loss::ConnectionEndedNoticed,
                                           Loss::ConnectionEndedUnaware),
                         [](const auto& info) {
                           switch (info.param) {
                             case Loss::ApplicationEnded: return "ApplicationEnded";
                             case Loss::ConnectionEndedNoticed: return "ConnectionEndedNoticed";
                             default: return "ConnectionEndedUnaware";
                           }
                         });

}  // namespace
}  // namespace cv::test::mobility
