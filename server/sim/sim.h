// The autodrive simulation: each car's leg (the route it drives and how far
// along it the car is) kept in the store, and the step that advances them
// every half second, on a thread of its own, in the one server process that
// leads (sim/leadership.h): any process sets and clears legs, the leader
// steps them, and a process that takes the lead over goes on from where the
// last one left every car.
//
// Owns the tables sim_legs (the legs) and sim_leader (the leader's term): only
// this folder writes them. It reads the drivers' autodrive flags and reports
// each step's moves and arrivals to the tables' owners (StepReports).
#pragma once

#include "geo/roads.h"
#include "metrics/metrics.h"
#include "sim/leadership.h"
#include "store/store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cv::sim {

// One leg: the route to drive and how far along it the car is. coords, trip
// and phase never change after set_leg, which gives the leg a new key; seg
// and off are moved by the leader's steps alone.
struct Leg {
  std::vector<geo::Point> coords;
  std::size_t seg = 0;
  double off = 0.0;
  std::int64_t trip = 0;
  std::string phase;     // "pickup" or "trip"
  std::int64_t key = 0;  // this leg's, among all the legs ever set
};

// Where one step leaves a leg (pure arithmetic, no store).
struct Move {
  bool ended = false;     // seg reached the last point: the arrival runs
  geo::Point pos;         // the car's new place (when not ended)
  double heading = 0.0;   // degrees in [0, 360) (when not ended)
};

// Advances the leg by `metres` along its route: the walk over the segments,
// then the placement on the current one.
Move advance(Leg& leg, double metres);
// atan2 of the raw degree differences, in degrees, in [0, 360).
double heading_of(geo::Point a, geo::Point b);

// The time between two steps; a step moves each car by the speed times it.
inline constexpr std::chrono::milliseconds STEP_PERIOD{500};

// A car's new place after a step: its heading, or nothing to keep the one it has.
struct CarPlace {
  std::int64_t driver;
  geo::Point pos;
  std::optional<double> heading;
};

// Where a step's outcome goes, composed by the app: the owner of the drivers
// table places the cars, the owner of the trips table takes a pickup leg's
// arrival. A step calls place_cars once with every car it moved, then
// arrived_at_pickup for each pickup that ended, inside one store
// transaction, then moved once (when set), so that what shows the cars'
// positions can go stale; the simulation knows nothing more of its readers.
struct StepReports {
  std::function<void(const std::vector<CarPlace>& cars)> place_cars;
  std::function<void(std::int64_t trip)> arrived_at_pickup;
  std::function<void()> moved = {};
};

// What a process says on standard error when it begins and ends to step the
// cars (on PostgreSQL; a SQLite process leads from the start and says
// nothing). The end's line goes on with the reason in parentheses.
inline constexpr const char* LEADER_NOW = "corvantis-server: simulation leader now";
inline constexpr const char* LEADER_NO_LONGER = "corvantis-server: no longer the simulation leader";

// The legs of all drivers, in the store, and the step that advances them.
class Sim {
 public:
  using LegPtr = std::shared_ptr<Leg>;

  // Each step moves a car by speed_mps times the step period and reports it.
  Sim(Store& store, double speed_mps, StepReports reports);

  // A new leg with seg 0 and off 0.0, replacing any leg of the driver. Made
  // inside the transaction of the action that gives the leg, so that both
  // or neither are written.
  void set_leg(std::int64_t driver, const std::vector<geo::Point>& coords, std::int64_t trip,
               std::string_view phase);
  // Removes the driver's leg; nothing happens when there is none.
  void clear(std::int64_t driver);
  // What else runs at every step, after the legs have moved (the offer
  // window's expiry); set before the steps begin.
  void after_each_step(std::function<void()> fn) { after_step_ = std::move(fn); }
  // One step of every leg whose driver has autodrive on, then the
  // after_each_step work; throws on a failing step after writing what the
  // legs before the failure did. Within a term (one that lead_and_step()
  // began) it writes nothing once another process leads: it throws Deposed
  // and this process stops leading. Tests call it to step by hand.
  void tick();
  // One period of the simulation's thread: keeps or seeks the lead, saying
  // so on standard error when that changes, and steps when leading. Gives
  // whether this process leads after it; throws what tick() throws but
  // Deposed (the lead lost, and said so).
  bool lead_and_step();
  // lead_and_step() every step period, a failing step reported on stderr,
  // until stop is requested; a step under way is finished first, and the
  // lead is then let go.
  void run(std::stop_token stop);
  // The durations of the steps that lead_and_step() made.
  const metrics::Histogram& step_durations() const { return step_durations_; }
  const Leadership& leadership() const { return leadership_; }

  // The driver's current leg as stored, for tests and diagnostics.
  LegPtr leg_of(std::int64_t driver) const;
  // The legs stored: the cars with a route to drive.
  std::size_t size() const;

 private:
  void move_legs();
  // Keeps or seeks the lead, saying so on stderr when that changes.
  bool lead();
  Store& store_;
  const double speed_mps_;
  const StepReports reports_;
  std::function<void()> after_step_;
  Leadership leadership_;
  // The routes of the legs the last step moved, by driver: read from the
  // store once per leg (by its key). Used by the stepping thread alone.
  std::unordered_map<std::int64_t, LegPtr> routes_;
  metrics::Histogram step_durations_;
};

// Starts the thread that runs sim until the thread is asked to stop; the
// caller keeps the thread (see main) and sim outlives it.
std::jthread start_thread(Sim& sim);

}  // namespace cv::sim
