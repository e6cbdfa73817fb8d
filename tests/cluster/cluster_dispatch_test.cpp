// Trips through two server processes on one PostgreSQL at once: what one
// process's lock kept apart stays apart. One winner per race of two actions
// on one trip (one through each process), and under a storm of requests
// while drivers go off and on line through every door: no driver with two
// trips in flight, no trip accepted twice, no request failed, every trip
// acknowledged stored with an id of its own.
#include "cluster/cluster_fixture.h"
#include "support/trips_support.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {
namespace {

using namespace mobility;

constexpr const char* DOUBLED_DRIVERS =
    "SELECT count(*) FROM (SELECT driver_id FROM trips WHERE status IN ('OFFERED','ACCEPTED','ARRIVED','IN_TRIP') "
    "GROUP BY driver_id HAVING count(*) > 1) AS doubled";

// Runs fn(0) and fn(1) on two threads released at the same moment.
template <class Fn>
void at_once(Fn fn) {
  std::latch start(2);
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        fn(i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "worker " << i << ": " << e.what();
      }
    });
  for (auto& t : ts) t.join();
}

TEST_F(Cluster, RaceOfTwoProcessesOnOneTripHasOneWinner) {
  const std::string admin = haproxy().admin_token();
  Account r = account(process(0), "rider", "r@x.com");
  Account d = online_driver(process(1), admin, "d@x.com", C_LAT, C_LON);
  auto check = db();
  struct Race {
    std::vector<const char*> before;  // the driver's steps first
    const char* first;                // through process 0
    const char* second;               // through process 1
    bool by_rider;
    std::vector<const char*> audited;  // audit actions of which exactly one is written
  } races[] = {
      {{}, "accept", "accept", false, {"trip_accept"}},
      {{}, "accept", "decline", false, {"trip_accept", "trip_decline"}},
      {{"accept", "arrived", "start"}, "complete", "complete", false, {"trip_complete"}},
      {{"accept"}, "cancel", "cancel", true, {"trip_cancel"}},
  };
  for (const Race& race : races) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(race.first) + " / " + race.second + ", round " + std::to_string(round));
      auto req = request_trip(door(round), r.token, P_LAT, P_LON, D_LAT, D_LON);
      ASSERT_EQ(req.status, 201) << req.body;
      ASSERT_EQ(req.json().at("status"), "OFFERED");
      const std::int64_t id = req.json().at("id").as_int64();
      for (const char* step : race.before) ASSERT_EQ(act(haproxy(), id, step, d.token).status, 200) << step;
      const std::string& token = race.by_rider ? r.token : d.token;
      int statuses[2] = {0, 0};
      at_once([&](int i) { statuses[i] = act(process(i), id, i == 0 ? race.first : race.second, token).status; });
      EXPECT_EQ((statuses[0] == 200) + (statuses[1] == 200), 1) << statuses[0] << ", " << statuses[1];
      EXPECT_EQ((statuses[0] == 403) + (statuses[1] == 403), 1) << statuses[0] << ", " << statuses[1];
      long long audited = 0;
      for (const char* action : race.audited)
        audited += check->count("audit WHERE action='" + std::string(action) + "' AND detail='" + std::to_string(id) + "'");
      EXPECT_EQ(audited, 1);
      EXPECT_EQ(check->text(DOUBLED_DRIVERS), "0");
      act(haproxy(), id, "cancel", r.token);  // whatever state it is in, the driver is free again
    }
  }
}

// A fixed amount of work on any machine: each rider makes its requests
// through the doors in turn, and the drivers keep going off and on line and
// answering through the doors until the last rider is done.
TEST_F(Cluster, RidersRequestWhileDriversComeAndGoThroughBothProcesses) {
  constexpr int RIDERS = 4, DRIVERS = 4, REQUESTS = 10;
  const std::string admin = haproxy().admin_token();
  std::vector<Account> riders, drivers;
  for (int i = 0; i < RIDERS; ++i)
    riders.push_back(account(door(i % doors()), "rider", std::string("r") + std::to_string(i) + "@x.com"));
  for (int i = 0; i < DRIVERS; ++i)
    drivers.push_back(
        online_driver(door(i % doors()), admin, std::string("d") + std::to_string(i) + "@x.com", 39.165 + i * 0.002, -77.2 + i * 0.002));
  std::atomic<int> violations{0}, failures{0}, accepts_ok{0};
  std::mutex m;
  std::map<std::int64_t, std::int64_t> acknowledged;  // trip id -> rider
  std::map<std::int64_t, int> accepted_per_trip;
  std::atomic<int> riders_left{RIDERS};
  std::vector<std::thread> workers;
  for (int i = 0; i < RIDERS + DRIVERS; ++i)
    workers.emplace_back([&, i] {
      const bool rider = i < RIDERS;
      try {
        std::mt19937 rng(static_cast<unsigned>(i));
        auto w = db();
        const auto check = [&](const Response& res) {
          if (res.status >= 500 || res.status == 0) failures++;
          if (w->text(DOUBLED_DRIVERS) != "0") violations++;
        };
        const auto through = [&](int n) -> Server& { return door(n % doors()); };
        if (rider) {
          const Account& r = riders[static_cast<std::size_t>(i)];
          for (int k = 0; k < REQUESTS; ++k) {
            auto res = request_trip(through(i + k), r.token, P_LAT, P_LON, D_LAT, D_LON);
            check(res);
            if (res.status != 201) continue;
            const std::int64_t id = res.json().at("id").as_int64();
            {
              std::lock_guard<std::mutex> g(m);
              if (!acknowledged.emplace(id, r.id).second) ADD_FAILURE() << "trip id " << id << " given twice";
            }
            if (rng() % 3 == 0) check(act(through(i + k + 1), id, "cancel", r.token));
          }
          riders_left--;
          return;
        }
        const Account& d = drivers[static_cast<std::size_t>(i - RIDERS)];
        for (int turn = 0; riders_left > 0; ++turn) {
          if (rng() % 4 == 0) {  // off line and back, through two doors
            check(through(turn).post("/api/driver/online", R"({"online": false})", d.token));
            check(through(turn + 1).post("/api/driver/online", R"({"online": true})", d.token));
          }
          auto mine = through(turn).get("/api/trips/mine", d.token);
          check(mine);
          if (mine.status != 200) continue;
          const auto listed = mine.json();
          for (const auto& t : listed.at("trips").as_array()) {
            const std::int64_t id = t.at("id").as_int64();
            const auto st = t.at("status").as_string();
            Server& other = through(turn + 1);
            if (st == "OFFERED") {
              const bool accept = rng() % 4 != 0;
              auto res = act(other, id, accept ? "accept" : "decline", d.token);
              check(res);
              if (accept && res.status == 200) {
                std::lock_guard<std::mutex> g(m);
                accepted_per_trip[id]++;
                accepts_ok++;
              }
            } else if (st == "ACCEPTED") {
              check(act(other, id, "arrived", d.token));
            } else if (st == "ARRIVED") {
              check(act(through(turn), id, "start", d.token));
            } else if (st == "IN_TRIP") {
              check(act(other, id, "complete", d.token));
            }
          }
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "worker " << i << ": " << e.what();
        if (rider) riders_left--;
      }
    });
  for (auto& t : workers) t.join();
  auto check = db();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(check->text(DOUBLED_DRIVERS), "0");
  for (const auto& [id, n] : accepted_per_trip) EXPECT_EQ(n, 1) << "trip " << id;
  EXPECT_EQ(check->count("audit WHERE action='trip_accept'"), accepts_ok.load());
  EXPECT_GT(accepts_ok.load(), 0);
  EXPECT_EQ(acknowledged.size(), static_cast<std::size_t>(RIDERS * REQUESTS));
  for (const auto& [id, rider] : acknowledged)
    EXPECT_EQ(check->text("SELECT rider_id FROM trips WHERE id=" + std::to_string(id)), std::to_string(rider)) << id;
  EXPECT_EQ(check->count("trips"), RIDERS * REQUESTS);
  EXPECT_EQ(check->count("audit WHERE action='trip_request'"), RIDERS * REQUESTS);
}

}  // namespace
}  // namespace cv::test
