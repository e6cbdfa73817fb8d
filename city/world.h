// What every simulated app of a run shares: the options, the connection
// settings and statistics, the trip ledger, the town, the random source,
// the run's phase and its tallies. One thread runs everything, so nothing
// here needs a lock.
#pragma once

#include "http_pool.h"
#include "net.h"
#include "options.h"
#include "route_stats.h"
#include "town_map.h"
#include "trip_ledger.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <random>
#include <unordered_set>

namespace cv::city {

struct Tallies {
  std::uint64_t late_ticks = 0;        // a poll not started because the previous one still ran
  std::uint64_t requests_skipped = 0;  // a trip due while every rider had one going
  std::uint64_t food_ordered = 0;
  std::uint64_t food_delivered = 0;
  std::uint64_t messages = 0;
  std::uint64_t ratings = 0;
  std::uint64_t quotes = 0;            // quotes asked before a request
  std::uint64_t offers_expired = 0;    // offers an ignoring driver let lapse, gone from its list unanswered
  std::uint64_t pickups = 0;           // drives to a pickup followed from the accept to the arrival
  double pickup_m = 0;                 // their distance, summed: the car's positions a second apart
  double pickup_s = 0;                 // their time in city seconds, summed
  std::uint64_t drivers_online = 0;    // drivers whose last poll showed them online
  std::uint64_t program_faults = 0;    // an app task that ended in an exception
};

struct World {
  World(asio::io_context& io, Options options, Endpoint endpoint)
      : io(io), opts(std::move(options)), ledger(Clock::now(), opts.pace), rng(opts.seed) {
    http.endpoint = std::move(endpoint);
    http.stats = &stats;
  }

  asio::io_context& io;
  Options opts;
  RouteStats stats;
  HttpContext http;
  TripLedger ledger;
  TownMap town;
  std::mt19937_64 rng;
  Tallies tallies;
  bool setting_up = true;  // accounts are being made; the apps have not opened
  bool requesting = true;  // riders may request trips and order food
  bool stopping = false;   // every app ends its loops
  std::uint64_t tasks = 0; // app tasks still running

  // A duration of the apps' clock (as the pages time it) in real time.
  Clock::duration city(double millis) const {
    return std::chrono::microseconds(static_cast<std::int64_t>(millis * 1000.0 / opts.pace));
  }
  // A random duration between lo and hi city milliseconds, in real time.
  Clock::duration city_between(double lo, double hi) {
    return city(std::uniform_real_distribution<double>(lo, hi)(rng));
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

  // Waits for d, or less when the world stops: stop() ends every pause.
  // Gives false when the world has stopped.
  asio::awaitable<bool> pause(Clock::duration d) {
    if (stopping) co_return false;
    asio::steady_timer t(io, d);
    pauses.insert(&t);
    co_await t.async_wait(use_tuple);
    pauses.erase(&t);
    co_return !stopping;
  }
  // Ends the apps' loops and pauses; requests in flight go on.
  void stop() {
    stopping = true;
    requesting = false;
    for (auto* t : pauses) t->cancel();
  }

 private:
  std::unordered_set<asio::steady_timer*> pauses;
};

// Runs an app task on the world's thread, counted in world.tasks. A task
// that throws is a fault of the program: reported once on standard error
// and counted, never the end of the run.
template <class Task>
void spawn(World& w, Task task) {
  w.tasks += 1;
  asio::co_spawn(w.io, std::move(task), [&w](std::exception_ptr e) {
    w.tasks -= 1;
    if (!e) return;
    if (w.tallies.program_faults++ == 0) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::cerr << "\ncorvantis-city: an app task failed: " << ex.what() << std::endl;
      }
    }
  });
}

}  // namespace cv::city
