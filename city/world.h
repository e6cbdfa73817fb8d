// What the simulated apps of one thread share (World): the options, the
// connection settings and statistics, the random source, the run's phase
// and its tallies; and what every thread of a run shares (CityShared): the
// trip ledger, the town and the count of drivers online. A World belongs to
// the one thread that runs its io_context: nothing in it takes a lock, and
// other threads read only its atomics (tasks, the request totals) while it
// runs, the rest once it has ended.
#pragma once

#include "http_pool.h"
#include "net.h"
#include "options.h"
#include "route_stats.h"
#include "town_map.h"
#include "trip_ledger.h"

#include <atomic>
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
  std::uint64_t program_faults = 0;    // an app task that ended in an exception

  Tallies& operator+=(const Tallies& o);
};

// What the threads of a run share. The town is written once, before any
// thread of apps starts, and only read after.
struct CityShared {
  explicit CityShared(double pace) : ledger(Clock::now(), pace) {}
  TripLedger ledger;
  TownMap town;
  std::atomic<std::uint64_t> drivers_online{0};  // drivers whose last poll showed them online
};

struct World {
  // index: the thread's number in the run; its random source is the seed's
  // own for the first, a different one derived from the seed for each other.
  World(asio::io_context& io, Options options, Endpoint endpoint, CityShared& shared, unsigned index = 0)
      : io(io),
        opts(std::move(options)),
        shared(shared),
        ledger(shared.ledger),
        town(shared.town),
        drivers_online(shared.drivers_online),
        rng(opts.seed + 0x9E3779B97F4A7C15ull * index) {
    http.endpoint = std::move(endpoint);
    http.stats = &stats;
  }

  asio::io_context& io;
  Options opts;
  CityShared& shared;
  TripLedger& ledger;
  TownMap& town;
  std::atomic<std::uint64_t>& drivers_online;
  RouteStats stats;
  HttpContext http;
  std::mt19937_64 rng;
  Tallies tallies;
  bool setting_up = true;  // accounts are being made; the apps have not opened
  bool requesting = true;  // riders may request trips and order food
  bool stopping = false;   // every app ends its loops
  std::atomic<std::uint64_t> tasks{0};  // app tasks still running

  // Adds the requests, connections and tallies of another thread's World,
  // once that thread has ended.
  void add_figures(const World& other);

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

inline Tallies& Tallies::operator+=(const Tallies& o) {
  late_ticks += o.late_ticks;
  requests_skipped += o.requests_skipped;
  food_ordered += o.food_ordered;
  food_delivered += o.food_delivered;
  messages += o.messages;
  ratings += o.ratings;
  quotes += o.quotes;
  offers_expired += o.offers_expired;
  pickups += o.pickups;
  pickup_m += o.pickup_m;
  pickup_s += o.pickup_s;
  program_faults += o.program_faults;
  return *this;
}

inline void World::add_figures(const World& other) {
  stats.merge(other.stats);
  http.connect_latency.merge(other.http.connect_latency);
  http.connect_failures += other.http.connect_failures;
  http.open_connections += other.http.open_connections;
  http.retries += other.http.retries;
  tallies += other.tallies;
}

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
