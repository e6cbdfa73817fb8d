// The autodrive simulation: legs per driver, advanced every half second on a
// thread of its own. Owns no table: it reads the drivers' autodrive flags and
// reports each step's moves and arrivals to the tables' owners (StepReports).
#pragma once

#include "geo/roads.h"
#include "metrics/metrics.h"
#include "store/store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cv::sim {

// One leg: the route to drive and how far along it the car is. coords, trip
// and phase never change after set_leg; seg and off are changed by the
// simulation thread alone.
struct Leg {
  std::vector<geo::Point> coords;
  std::size_t seg = 0;
  double off = 0.0;
  std::int64_t trip = 0;
  std::string phase;  // "pickup" or "trip"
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

// Where a step's outcome goes, composed by the app: the owner of the drivers
// table places the cars, the owner of the trips table takes a pickup leg's
// arrival. A step calls place_car and arrived_at_pickup inside one store
// transaction, then moved once (when set), so that what shows the cars'
// positions can go stale; the simulation knows nothing more of its readers.
struct StepReports {
  // The car's new place; its heading, or nothing to keep the one it has.
  std::function<void(std::int64_t driver, geo::Point pos, std::optional<double> heading)> place_car;
  std::function<void(std::int64_t trip)> arrived_at_pickup;
  std::function<void()> moved = {};
};

// The legs of all drivers and the step that advances them.
class Sim {
 public:
  using LegPtr = std::shared_ptr<Leg>;

  // Each step moves a car by speed_mps times the step period and reports it.
  Sim(Store& store, double speed_mps, StepReports reports)
      : store_(store), speed_mps_(speed_mps), reports_(std::move(reports)) {}

  // A new leg with seg 0 and off 0.0, replacing any leg of the driver.
  void set_leg(std::int64_t driver, std::vector<geo::Point> coords, std::int64_t trip,
               std::string phase);
  // Removes the driver's leg; nothing happens when there is none.
  void clear(std::int64_t driver);
  // Removes the driver's leg only if it is still `leg` (the arrival's removal,
  // so a leg set during the step is not lost). True when removed.
  bool clear_if(std::int64_t driver, const LegPtr& leg);
  // What else runs at every step, after the legs have moved (the offer
  // window's expiry); set before the steps begin.
  void after_each_step(std::function<void()> fn) { after_step_ = std::move(fn); }
  // One step of every leg in the snapshot, then the after_each_step work;
  // throws on a failing step after writing what the legs before the failure
  // did.
  void tick();
  // Steps, reports a failing step on stderr, waits one step period, until
  // stop is requested; a step under way is finished first.
  void run(std::stop_token stop);
  // The durations of the steps that run() made.
  const metrics::Histogram& step_durations() const { return step_durations_; }

  // The (driver, leg) pairs in the order the drivers first got a leg.
  std::vector<std::pair<std::int64_t, LegPtr>> snapshot() const;
  // The driver's current leg, for tests and diagnostics.
  LegPtr leg_of(std::int64_t driver) const;
  std::size_t size() const;

 private:
  void move_legs();
  struct Slot {
    std::uint64_t seq;  // insertion order; a replaced leg keeps its driver's place
    LegPtr leg;
  };
  Store& store_;
  const double speed_mps_;
  const StepReports reports_;
  std::function<void()> after_step_;
  mutable std::mutex mu_;  // guards legs_ and seq_ only; never held across a store statement
  std::unordered_map<std::int64_t, Slot> legs_;
  std::uint64_t seq_ = 0;
  metrics::Histogram step_durations_;
};

// Starts the thread that runs sim until the thread is asked to stop; the
// caller keeps the thread (see main) and sim outlives it.
std::jthread start_thread(Sim& sim);

}  // namespace cv::sim
