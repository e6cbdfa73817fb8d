// Many simultaneous requests, in process: dispatches, accepts,
// declines, cancels and arrivals race, and the invariants of the atomic
// transitions hold: no driver is ever offered or holds two busy trips, two
// accepts of one offer never both succeed, the simulation's arrival (stepped
// by a thread of the test) and a manual "arrived" never both succeed.
#include "support/trips_support.h"
#include "support/route_server.h"
#include "support/parallel.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace cv::test::mobility {
namespace {

constexpr const char* BUSY_BY_DRIVER =
    "SELECT count(*) FROM (SELECT driver_id FROM trips WHERE status IN ('OFFERED','ACCEPTED','ARRIVED','IN_TRIP') "
    "GROUP BY driver_id HAVING count(*) > 1) AS doubled";

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.sim_speed = 2000;
    s = std::make_unique<RouteServer>(o);
    db = std::make_unique<Db>(s->db_path());
    admin = s->admin_token();
  }
  std::unique_ptr<RouteServer> s;
  std::unique_ptr<Db> db;
  std::string admin;
};

TEST_F(Concurrency, SimultaneousRequestsNeverDoubleBookADriver) {
  // Names built from a std::string: GCC 12 at -O2 warns falsely about
  // "r" + std::to_string(i) (an overlapping copy that cannot happen).
  std::vector<Account> riders, drivers;
  for (int i = 0; i < 3; ++i) riders.push_back(account(*s, "rider", std::string("r") + std::to_string(i) + "@x.com"));
  for (int i = 0; i < 5; ++i)
    drivers.push_back(online_driver(*s, admin, std::string("d") + std::to_string(i) + "@x.com", 39.17 + i * 0.001, -77.19));
  // 30 requests at once for 5 drivers: exactly 5 offers, each to another driver
  std::atomic<int> offered{0}, none{0};
  in_parallel(30, [&](int i) {
    auto r = request_trip(*s, riders[static_cast<std::size_t>(i % 3)].token, P_LAT, P_LON, D_LAT, D_LON);
    ASSERT_EQ(r.status, 201) << r.body;
    (r.json().at("status") == "OFFERED" ? offered : none)++;
  });
  EXPECT_EQ(offered.load(), 5);
  EXPECT_EQ(none.load(), 25);
  EXPECT_EQ(db->text(BUSY_BY_DRIVER), "0");
  EXPECT_EQ(db->text("SELECT count(DISTINCT driver_id) FROM trips WHERE status='OFFERED'"), "5");
}

TEST_F(Concurrency, TwoAcceptsOfOneOfferNeverBothSucceed) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  for (int round = 0; round < 5; ++round) {
    std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
    std::atomic<int> ok{0}, refused{0};
    in_parallel(12, [&](int i) {
      // accepts, declines and cancels by the driver, all at once
      const char* action = i % 3 == 0 ? "decline" : "accept";
      auto res = act(*s, id, action, d.token);
      if (res.status == 200 && std::string(action) == "accept") ok++;
      if (res.status == 403) refused++;
    });
    std::string t = std::to_string(id);
    long long accepts = db->count("audit WHERE action='trip_accept' AND detail='" + t + "'");
    long long declines = db->count("audit WHERE action='trip_decline' AND detail='" + t + "'");
    EXPECT_LE(ok.load(), 1);
    EXPECT_EQ(accepts, ok.load());
    EXPECT_EQ(accepts + declines, 1) << "one offer, one answer";
    EXPECT_EQ(db->text(BUSY_BY_DRIVER), "0");
    // finish or drop whatever state the trip is in, so the driver is free again
    act(*s, id, "cancel", r.token);
  }
}

TEST_F(Concurrency, ArrivalAndManualArrivedNeverBothSucceed) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  ASSERT_EQ(s->post("/api/driver/autodrive", R"({"on": true})", d.token).status, 200);
  int manual_wins = 0, sim_wins = 0;
  // Each round steps the car some steps closer first (a step is 1 km here),
  // then one thread steps the simulation while four ask for "arrived".
  for (int head_start = 0; head_start < 6; ++head_start) {
    report_position(*s, d.token, C_LAT, C_LON);
    std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
    ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
    for (int i = 0; i < head_start; ++i) s->app().sim.tick();
    // keep asking (and stepping) until the trip is ARRIVED one way or the other
    std::atomic<int> ok{0};
    std::atomic<bool> arrived{false};
    in_parallel(5, [&](int i) {
      while (!arrived) {
        if (i == 0) {
          s->app().sim.tick();
          if (!s->app().sim.leg_of(d.id)) arrived = true;  // the leg ends with the arrival
          continue;
        }
        auto res = act(*s, id, "arrived", d.token);
        if (res.status == 200) ok++;
        if (res.status == 403 || (res.status == 200 && res.json().at("status") == "ARRIVED")) arrived = true;
      }
    });
    EXPECT_LE(ok.load(), 1);
    long long audited = db->count("audit WHERE action='trip_arrived_manual' AND detail='" + std::to_string(id) + "'");
    EXPECT_EQ(audited, ok.load());
    (ok.load() == 1 ? manual_wins : sim_wins)++;
    EXPECT_EQ(s->get("/api/trip/" + std::to_string(id), r.token).json().at("status"), "ARRIVED");
    act(*s, id, "cancel", r.token);
  }
  std::cout << "manual arrivals: " << manual_wins << ", simulation arrivals: " << sim_wins << "\n";
}

TEST_F(Concurrency, MixedStormKeepsTheInvariants) {
  std::vector<Account> riders, drivers;
  for (int i = 0; i < 3; ++i) riders.push_back(account(*s, "rider", std::string("r") + std::to_string(i) + "@x.com"));
  for (int i = 0; i < 6; ++i)
    drivers.push_back(online_driver(*s, admin, std::string("d") + std::to_string(i) + "@x.com", 39.165 + i * 0.002, -77.2 + i * 0.002));
  std::atomic<int> violations{0}, server_errors{0}, accepts_ok{0};
  std::mutex m;
  std::map<std::int64_t, int> accepted_per_trip;

  // A fixed amount of work, not a span of time, so a slow machine runs the
  // same storm: each rider makes its requests, and the drivers keep answering
  // until the last rider is done. Every worker looks at the invariant on a
  // connection of its own after each of its requests, while the others' run.
  std::atomic<int> riders_left{3};
  in_parallel(9, [&](int i) {
    std::mt19937 rng(static_cast<unsigned>(i));
    Db w(s->db_path());
    const auto act_and_check = [&](std::int64_t id, const char* action, const std::string& token) {
      auto res = act(*s, id, action, token);
      if (w.text(BUSY_BY_DRIVER) != "0") violations++;
      return res;
    };
    if (i < 3) {  // riders: request, sometimes cancel the newest
      const auto& r = riders[static_cast<std::size_t>(i)];
      for (int k = 0; k < 25; ++k) {
        auto res = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON);
        if (res.status != 201) server_errors++;
        if (w.text(BUSY_BY_DRIVER) != "0") violations++;
        if (rng() % 3 == 0) act_and_check(res.json().at("id").as_int64(), "cancel", r.token);
      }
      riders_left--;
      return;
    }
    while (riders_left > 0) {
      {  // drivers: answer offers, drive trips to the end
        const auto& d = drivers[static_cast<std::size_t>(i - 3)];
        auto mine = s->get("/api/trips/mine", d.token).json().at("trips").as_array();
        for (const auto& t : mine) {
          std::int64_t id = t.at("id").as_int64();
          auto st = t.at("status").as_string();
          if (st == "OFFERED") {
            bool accept = rng() % 2;
            auto res = act_and_check(id, accept ? "accept" : "decline", d.token);
            if (res.status >= 500) server_errors++;
            if (accept && res.status == 200) {
              std::lock_guard<std::mutex> g(m);
              accepted_per_trip[id]++;
              accepts_ok++;
            }
          } else if (st == "ACCEPTED") {
            act_and_check(id, "arrived", d.token);
          } else if (st == "ARRIVED") {
            act_and_check(id, "start", d.token);
          } else if (st == "IN_TRIP") {
            act_and_check(id, "complete", d.token);
          }
        }
      }
    }
  });
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(server_errors.load(), 0);
  EXPECT_EQ(db->text(BUSY_BY_DRIVER), "0");
  for (const auto& [id, n] : accepted_per_trip) EXPECT_EQ(n, 1) << "trip " << id;
  EXPECT_EQ(db->count("audit WHERE action='trip_accept'"), accepts_ok.load());
  EXPECT_GT(accepts_ok.load(), 0);
  // every trip's offer agrees with its holder
  EXPECT_EQ(db->count("trips WHERE status='OFFERED' AND (offered_to IS NULL OR offered_to != driver_id)"), 0);
  EXPECT_EQ(db->count("trips WHERE status='REQUESTED'"), 0);
}

}  // namespace
}  // namespace cv::test::mobility
