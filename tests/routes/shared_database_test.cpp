// Two servers (two applications, each with its own store and its own lock)
// on one database, requests through both at once: what one server's lock
// kept apart must stay apart when the other server writes too. On
// PostgreSQL that rests on the rows each step locks and on the numbering of
// new rows; on SQLite on the file's write lock. The same invariants on both
// engines: one winner per race, no driver with two trips in flight, no trip
// accepted twice, every acknowledged write kept with an id of its own.
#include "support/trips_support.h"
#include "support/route_server.h"
#include "support/parallel.h"
#include "support/trip_storm.h"

#include "accounts/token_cache.h"
#include "http/route_io.h"
#include "trips/trips.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace cv::test::mobility {
namespace {

class SharedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    a = std::make_unique<RouteServer>();
    ServerOptions o;
    o.use_existing_db = true;
    o.db_path = a->db_path();
    b = std::make_unique<RouteServer>(o);
    db = std::make_unique<Db>(a->db_path());
    admin = a->admin_token();
  }
  // The server a worker or a round goes through: a for even numbers, b for odd.
  RouteServer& via(int n) { return n % 2 == 0 ? *a : *b; }

  std::unique_ptr<RouteServer> a, b;  // b second: it leaves the database to a
  std::unique_ptr<Db> db;
  std::string admin;
};


TEST_F(SharedDatabase, EachRaceOfTwoServersHasOneWinner) {
  Account r = account(*a, "rider", "r@x.com");
  Account d = online_driver(*b, admin, "d@x.com", C_LAT, C_LON);
  struct Race {
    std::vector<const char*> before;  // the driver's steps through a first
    const char* first;                // through a
    const char* second;               // through b
    bool by_rider;                    // the rider races, not the driver
    std::vector<const char*> audited; // audit actions of which exactly one is written
  } races[] = {
      {{}, "accept", "accept", false, {"trip_accept"}},
      {{}, "decline", "decline", false, {"trip_decline"}},
      {{}, "accept", "decline", false, {"trip_accept", "trip_decline"}},
      {{"accept"}, "arrived", "arrived", false, {"trip_arrived_manual"}},
      {{"accept", "arrived", "start"}, "complete", "complete", false, {"trip_complete"}},
      {{"accept"}, "cancel", "cancel", true, {"trip_cancel"}},
  };
  for (const Race& race : races) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(race.first) + " / " + race.second + ", round " + std::to_string(round));
      // Requested through either server; the one driver gets the offer.
      auto req = request_trip(via(round), r.token, P_LAT, P_LON, D_LAT, D_LON);
      ASSERT_EQ(req.status, 201) << req.body;
      ASSERT_EQ(req.json().at("status"), "OFFERED");
      const std::int64_t id = req.json().at("id").as_int64();
      for (const char* step : race.before) ASSERT_EQ(act(*a, id, step, d.token).status, 200) << step;
      const std::string& token = race.by_rider ? r.token : d.token;
      int statuses[2] = {0, 0};
      at_once([&](int i) { statuses[i] = act(via(i), id, i == 0 ? race.first : race.second, token).status; });
      EXPECT_EQ((statuses[0] == 200) + (statuses[1] == 200), 1) << statuses[0] << ", " << statuses[1];
      EXPECT_EQ((statuses[0] == 403) + (statuses[1] == 403), 1) << statuses[0] << ", " << statuses[1];
      long long audited = 0;
      for (const char* action : race.audited)
        audited += db->count("audit WHERE action='" + std::string(action) + "' AND detail='" + std::to_string(id) + "'");
      EXPECT_EQ(audited, 1);
      EXPECT_EQ(db->text(DOUBLED_DRIVERS), "0");
      act(*b, id, "cancel", r.token);  // whatever state it is in, the driver is free again
    }
  }
}

// A dispatch in one server that is offering a driver a trip, not yet
// committed, has claimed that driver: a dispatch in the other server passes
// it over for the next driver in its order, rather than offering the same
// driver (which the schema would refuse) or waiting.
TEST_F(SharedDatabase, DispatchPassesOverTheDriverAnotherServerIsOffering) {
  if (!test_postgres()) GTEST_SKIP() << "two transactions open at once on one database: PostgreSQL";
  Account r = account(*a, "rider", "r@x.com");
  Account near = online_driver(*a, admin, "near@x.com", P_LAT, P_LON);
  Account far = online_driver(*b, admin, "far@x.com", P_LAT + 0.01, P_LON);
  std::int64_t trip[2];
  for (auto& id : trip) {
    db->exec("INSERT INTO trips(rider_id, status, p_lat, p_lon, d_lat, d_lon, created) VALUES (" + std::to_string(r.id) +
             ", 'REQUESTED', " + std::to_string(P_LAT) + ", " + std::to_string(P_LON) + ", 39.18, -77.185, 0)");
    id = std::stoll(db->text("SELECT max(id) FROM trips"));
  }
  app::Application& first = a->app();
  app::Application& second = b->app();
  first.store.batch([&] {
    trips::match_driver(first.store, *first.store.one("SELECT * FROM trips WHERE id=?", {trip[0]}), first.dispatch);
    trips::match_driver(second.store, *second.store.one("SELECT * FROM trips WHERE id=?", {trip[1]}), second.dispatch);
  });
  EXPECT_EQ(db->text("SELECT offered_to FROM trips WHERE id=" + std::to_string(trip[0])), std::to_string(near.id));
  EXPECT_EQ(db->text("SELECT offered_to FROM trips WHERE id=" + std::to_string(trip[1])), std::to_string(far.id));
}

// Of two registrations of one address at once, one through each server, one
// account is made and the other is told the address is taken.
TEST_F(SharedDatabase, OneAccountPerAddressWhicheverServerRegisters) {
  for (int round = 0; round < 4; ++round) {
    const std::string email = std::string("same") + std::to_string(round) + "@x.com";
    std::atomic<int> made{0}, taken{0};
    at_once([&](int i) {
      try {
        via(i).signup(i == 0 ? "rider" : "driver", email);
        made++;
      } catch (const http::ApiError& e) {
        if (e.status == 409) taken++;
      }
    });
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(db->count("users WHERE email='" + email + "'"), 1);
  }
}

// A token made by one server signs in through both until the instant it
// expires, and through neither after it, also once each has used it: a
// server that keeps sign-ins (on PostgreSQL) checks the expiry at every use.
// A token deleted by hand in the database is refused at once on SQLite and
// within the time a server keeps a sign-in on PostgreSQL.
TEST_F(SharedDatabase, ATokenSignsInThroughBothUntilItExpiresOrIsDeleted) {
  constexpr double T0 = 1.9e9, LIFE = 604800;
  const auto at = [&](double t) {
    a->set_time(t);
    b->set_time(t);
  };
  const auto statuses = [&](const std::string& token) {
    return std::to_string(a->get("/api/me", token).status) + " " + std::to_string(b->get("/api/me", token).status);
  };
  at(T0);
  const std::string token = a->signup("rider", "life@x.com");
  EXPECT_EQ(statuses(token), "200 200");
  at(T0 + LIFE);
  EXPECT_EQ(statuses(token), "200 200") << "valid at the very instant of its expiry";
  at(T0 + LIFE + 0.001);
  EXPECT_EQ(statuses(token), "401 401");
  at(T0);
  EXPECT_EQ(statuses(token), "200 200") << "a clock set back finds it valid again";

  const std::string deleted = b->signup("rider", "gone@x.com");
  EXPECT_EQ(statuses(deleted), "200 200");
  const std::string print = db->text("SELECT thash FROM tokens JOIN users ON users.id = tokens.user_id "
                                     "WHERE users.email = 'gone@x.com'");
  db->exec("DELETE FROM tokens WHERE thash = '" + print + "'");
  if (!db->postgres()) {
    EXPECT_EQ(statuses(deleted), "401 401");
  }
  at(T0 + accounts::TokenCache::KEEP_SECONDS + 1);
  EXPECT_EQ(statuses(deleted), "401 401");
  EXPECT_EQ(statuses(token), "200 200");
}

// Riders request through both servers while drivers go on and off line and
// answer offers through both, a fixed amount of work on any machine: no
// driver ever holds two trips in flight, no trip is accepted twice, no
// request fails, and every trip acknowledged is stored with an id of its own.
TEST_F(SharedDatabase, RequestsWhileDriversComeAndGoThroughBoth) {
  // Servers on one SQLite file wait for its write lock with a busy timeout
  // that takes no turns: a sustained storm may starve one past it.
  if (!test_postgres()) GTEST_SKIP() << "several servers under sustained load: PostgreSQL";
  run_trip_storm({.riders = 4,
                  .drivers = 5,
                  .requests = 12,
                  .door = [&](int n) -> Server& { return via(n); },
                  .database = [&] { return std::make_unique<Db>(a->db_path()); },
                  .admin = admin});
}

}  // namespace
}  // namespace cv::test::mobility
