// Trips through two server processes on one PostgreSQL at once: what one
// process's lock kept apart stays apart. One winner per race of two actions
// on one trip (one through each process), and under a storm of requests
// while drivers go off and on line through every door: no driver with two
// trips in flight, no trip accepted twice, no request failed, every trip
// acknowledged stored with an id of its own.
#include "cluster/cluster_fixture.h"
#include "support/parallel.h"
#include "support/trips_support.h"
#include "support/trip_storm.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {
namespace {

using namespace mobility;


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

// The trip storm through every door: each process and HAProxy in turn.
TEST_F(Cluster, RidersRequestWhileDriversComeAndGoThroughBothProcesses) {
  run_trip_storm({.riders = 4,
                  .drivers = 4,
                  .requests = 10,
                  .door = [&](int n) -> Server& { return door(n % doors()); },
                  .database = [&] { return db(); },
                  .admin = haproxy().admin_token()});
}

}  // namespace
}  // namespace cv::test
