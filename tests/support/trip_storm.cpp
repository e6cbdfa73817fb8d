/*
 * Runs the trip storm described in its header. One thread per rider and per driver shares atomic
 * counters and two maps behind one mutex. Riders request trips and sometimes cancel them, while
 * drivers keep stepping their listed trips through the doors until the last rider finishes. After
 * every thread joins, the counts gathered during the run are compared with the rows in the
 * database.
 */
#include "support/trip_storm.h"

#include "support/trips_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace cv::test::mobility {

void run_trip_storm(const TripStorm& storm) {
  const auto& door = storm.door;
  std::vector<Account> riders, drivers;
  for (int i = 0; i < storm.riders; ++i)
    riders.push_back(account(door(i), "rider", std::string("r") + std::to_string(i) + "@x.com"));
  for (int i = 0; i < storm.drivers; ++i)
    drivers.push_back(online_driver(door(i), storm.admin, std::string("d") + std::to_string(i) + "@x.com",
                                    39.165 + i * 0.002, -77.2 + i * 0.002));
  std::atomic<int> violations{0}, failures{0}, accepts_ok{0};
  std::mutex m;
  std::map<std::int64_t, std::int64_t> acknowledged;  // trip id -> rider
  std::map<std::int64_t, int> accepted_per_trip;
  // Drivers loop until this reaches zero, so every rider must decrement it, on return and in the
  // catch below, or the drivers never stop.
  std::atomic<int> riders_left{storm.riders};
  std::vector<std::thread> workers;
  for (int i = 0; i < storm.riders + storm.drivers; ++i)
    workers.emplace_back([&, i] {
      const bool rider = i < storm.riders;
      try {
        // Seeded with the worker index, so each thread draws the same choices on every run; only
        // the interleaving between threads varies.
        std::mt19937 rng(static_cast<unsigned>(i));
        auto w = storm.database();
        const auto check = [&](const Response& res) {
          if (res.status >= 500 || res.status == 0) failures++;
          // Checked after each request through the worker's own connection, so a driver holding
          // two trips is seen while it happens, not only at the end.
          if (w->text(DOUBLED_DRIVERS) != "0") violations++;
        };
        if (rider) {
          const Account& r = riders[static_cast<std::size_t>(i)];
          for (int k = 0; k < storm.requests; ++k) {
            auto res = request_trip(door(i + k), r.token, P_LAT, P_LON, D_LAT, D_LON);
            check(res);
            // Any status other than 201 leaves the trip unrecorded, which later fails the check
            // that every request was acknowledged.
            if (res.status != 201) continue;
            const std::int64_t id = res.json().at("id").as_int64();
            {
              std::lock_guard<std::mutex> g(m);
              // A failed emplace means another request, from any rider, already got this id.
              if (!acknowledged.emplace(id, r.id).second) ADD_FAILURE() << "trip id " << id << " given twice";
            }
            // About one trip in three is cancelled, through the next door.
            if (rng() % 3 == 0) check(act(door(i + k + 1), id, "cancel", r.token));
          }
          riders_left--;
          return;
        }
        // Until the last rider is done.
        const Account& d = drivers[static_cast<std::size_t>(i - storm.riders)];
        // Each trip step goes through a door different from the one that listed it: s is
        // door(turn), other is door(turn + 1).
        for (int turn = 0; riders_left > 0; ++turn) {
          Server& s = door(turn);
          Server& other = door(turn + 1);
          if (rng() % 4 == 0) {  // off line and back, through two doors
            check(s.post("/api/driver/online", R"({"online": false})", d.token));
            check(other.post("/api/driver/online", R"({"online": true})", d.token));
          }
          auto mine = s.get("/api/trips/mine", d.token);
          check(mine);
          if (mine.status != 200) continue;
          const auto listed = mine.json();
          for (const auto& t : listed.at("trips").as_array()) {
            const std::int64_t id = t.at("id").as_int64();
            const auto st = t.at("status").as_string();
            if (st == "OFFERED") {
              // Three offers in four are accepted.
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
              check(act(s, id, "start", d.token));
            } else if (st == "IN_TRIP") {
              check(act(other, id, "complete", d.token));
            }
          }
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "worker " << i << ": " << e.what();
        // Keeps the drivers' loop able to end when a rider thread fails.
        if (rider) riders_left--;
      }
    });
  for (auto& t : workers) t.join();

  auto db = storm.database();
  const int requested = storm.riders * storm.requests;
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db->text(DOUBLED_DRIVERS), "0");
  for (const auto& [id, n] : accepted_per_trip) EXPECT_EQ(n, 1) << "trip " << id;
  // Each successful accept must have left exactly one audit row.
  EXPECT_EQ(db->count("audit WHERE action='trip_accept'"), accepts_ok.load());
  EXPECT_GT(accepts_ok.load(), 0);
  EXPECT_EQ(acknowledged.size(), static_cast<std::size_t>(requested));
  for (const auto& [id, rider] : acknowledged)
    EXPECT_EQ(db->text("SELECT rider_id FROM trips WHERE id=" + std::to_string(id)), std::to_string(rider)) << id;
  EXPECT_EQ(db->count("trips"), requested);
  EXPECT_EQ(db->count("audit WHERE action='trip_request'"), requested);
}

}  // namespace cv::test::mobility
