#include "trips/dispatcher.h"

#include "geo/road_rank.h"
#include "geo/routing.h"
#include "sim/sim.h"
#include "trips/trip_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace cv::trips {

Dispatcher::Dispatcher(const geo::Roads& roads, const Settings& settings)
    : Dispatcher(roads, settings.sim_speed_mps, settings.offer_seconds, settings.dispatch_by_road) {}

Dispatcher::Dispatcher(const geo::Roads& roads, double speed_mps, double offer_seconds, bool by_road)
    : roads_(roads), speed_mps_(speed_mps), offer_seconds_(offer_seconds), by_road_(by_road), online_(roads) {}

std::int64_t Dispatcher::choose(Store& store, geo::Point pickup, const std::vector<std::int64_t>& declined) {
  // Under the lock the kept drivers, the busy ones and the choice are one
  // state of the store: no write of this process comes in between, and a
  // commit of another process in between (the file's change counter moved)
  // starts the choice again.
  std::lock_guard<StoreLock> hold(store.lock());
  for (;;) {
    auto& online = online_.refresh(store);
    std::vector<std::int64_t> busy;
    store.each(BUSY_SQL, {}, [&](const Cursor& c) {
      // Only an integer equals a driver's id.
      if (auto v = c.value(0); v.is_int64()) busy.push_back(v.get_int64());
    });
    std::sort(busy.begin(), busy.end());
    const std::int64_t chosen = choose_among(store, online, pickup, busy, declined);
    if (online_.settled()) return chosen;
  }
}

std::int64_t Dispatcher::choose_among(Store& store, std::vector<OnlineDrivers::Driver>& online, geo::Point pickup,
                                      const std::vector<std::int64_t>& busy,
                                      const std::vector<std::int64_t>& declined) {
  double best = 1e18;
  std::int64_t best_id = -1;
  std::vector<OnlineDrivers::Driver*> free;
  for (auto& d : online) {  // in id order
    if (d.gone || std::binary_search(busy.begin(), busy.end(), d.id) ||
        std::binary_search(declined.begin(), declined.end(), d.id))
      continue;
    if (d.stale && !online_.current(store, d)) continue;
    if (d.no_lon) throw std::runtime_error(std::string("driver ") + std::to_string(d.id) + " has no longitude");
    if (by_road_) {
      free.push_back(&d);  // ranked below, by road
      continue;
    }
    double dist = geo::hav(d.at, pickup);
    if (dist < best) {
      best = dist;
      best_id = d.id;
    }
  }
  if (!by_road_ || free.empty()) return best_id;
  std::vector<geo::RoadCandidate> candidates;
  candidates.reserve(free.size());
  for (auto* d : free) candidates.push_back({d->id, online_.node(*d)});
  auto by_road = geo::nearest_by_road(roads_, geo::nearest_node(roads_, pickup.lat, pickup.lon), candidates);
  if (by_road.id >= 0) return by_road.id;
  // No road reaches any of them: the straight line decides, as without roads.
  for (auto* d : free) {
    double dist = geo::hav(d->at, pickup);
    if (dist < best) {
      best = dist;
      best_id = d->id;
    }
  }
  return best_id;
}

std::optional<double> Dispatcher::driving_secs(const std::vector<geo::Point>& route) const {
  const double period = std::chrono::duration<double>(sim::STEP_PERIOD).count();
  const double step = speed_mps_ * period;
  if (!(step > 0) || !std::isfinite(step)) return std::nullopt;
  // A leg ends in the step that reaches its last point, and no sooner than the first.
  return std::max(1.0, std::ceil(geo::path_length(route) / step)) * period;
}

}  // namespace cv::trips
