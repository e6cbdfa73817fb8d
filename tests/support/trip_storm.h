// The trip storm: riders request trips through several doors of one
// platform (servers on one database) while drivers go off and on line and
// answer their offers through the doors in turn, a fixed amount of work on
// any machine. Afterwards no driver holds two trips in flight, no trip is
// accepted twice, no request failed (a 5xx, or no answer at all), and every
// trip acknowledged is stored once, with an id of its own, for its rider.
#pragma once

#include "support/checks.h"
#include "support/test_server.h"

#include <functional>
#include <memory>
#include <string>

namespace cv::test::mobility {

struct TripStorm {
  int riders = 0;
  int drivers = 0;
  int requests = 0;  // each rider's, one after the other
  // The door of turn n (any int from 0 up); called from several threads.
  std::function<Server&(int n)> door;
  // A connection of its own to the doors' database, for a worker's checks.
  std::function<std::unique_ptr<Db>()> database;
  std::string admin;  // a token of the administrator, to subscribe the drivers
};

// Makes the riders and the (subscribed, online) drivers through the doors in
// turn, runs the storm, and checks it with gtest's EXPECTs.
void run_trip_storm(const TripStorm& storm);

}  // namespace cv::test::mobility
