// How dispatch chooses a driver and how long an offer stands: the settings
// CORVANTIS_DISPATCH and CORVANTIS_OFFER_SECONDS, the simulation's speed for
// the times it quotes, and the online drivers with their road nodes kept
// between dispatches (online_drivers.h). choose() may run on any thread; it
// only reads the store, under its lock.
#pragma once

#include "config/settings.h"
#include "geo/roads.h"
#include "metrics/metrics.h"
#include "store/store.h"
#include "trips/online_drivers.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace cv::trips {

// What dispatch counts for the metrics: how long each takes (the wait for
// the store lock included), the offers made and the trips left without a
// driver.
struct DispatchCounters {
  metrics::Histogram durations;
  metrics::Counter offers;
  metrics::Counter no_drivers;
};

class Dispatcher {
 public:
  Dispatcher(const geo::Roads& roads, const Settings& settings);
  // Straight-line dispatch, no offer window: what a store alone is given.
  explicit Dispatcher(const geo::Roads& roads, double speed_mps = 13.9, double offer_seconds = 0,
                      bool by_road = false);

  double offer_seconds() const { return offer_seconds_; }
  bool by_road() const { return by_road_; }

  // The free driver (online, subscribed, placed, not busy, not in `declined`,
  // which is sorted) that a trip with this pickup goes to now: the nearest by
  // the straight line, or by road from the driver's road node (drivers that
  // no road reaches come after every reachable one, by the straight line);
  // the lowest id among equals. -1 when there is none.
  std::int64_t choose(Store& store, geo::Point pickup, const std::vector<std::int64_t>& declined);

  // The seconds the simulation takes to drive a route of these points: its
  // steps (each moving a car by the speed times the step period) until it
  // ends, counted in whole steps (one at least). Nothing when cars do not move.
  std::optional<double> driving_secs(const std::vector<geo::Point>& route) const;

  // Counted by match_driver.
  DispatchCounters counters;

 private:
  // choose() on the list brought up to date, with the busy drivers (sorted).
  std::int64_t choose_among(Store& store, std::vector<OnlineDrivers::Driver>& online, geo::Point pickup,
                            const std::vector<std::int64_t>& busy, const std::vector<std::int64_t>& declined);

  const geo::Roads& roads_;
  const double speed_mps_;
  const double offer_seconds_;
  const bool by_road_;
  OnlineDrivers online_;
};

}  // namespace cv::trips
