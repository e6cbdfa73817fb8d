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
    : roads_(roads), speed_mps_(speed_mps), offer_seconds_(offer_seconds), by_road_(by_road), snaps_(roads) {}

std::int64_t Dispatcher::choose(Store& store, geo::Point pickup, const std::vector<std::int64_t>& declined) {
  double best = 1e18;
  std::int64_t best_id = -1;
  std::vector<geo::SnapCache::Entry> free;
  if (by_road_) free.reserve(1024);
  // Read in place: with thousands of online drivers, building a row object
  // per candidate would cost more than the whole ranking.
  store.each(std::string("SELECT user_id, lat, lon FROM drivers WHERE online=1 AND subscribed=1 "
                         "AND user_id NOT IN (") + BUSY_SQL + ") ORDER BY user_id",
             {}, [&](const Cursor& c) {
               std::int64_t uid = c.int64(0);
               if (std::binary_search(declined.begin(), declined.end(), uid)) return;
               if (c.is_null(1)) return;  // no position: skipped
               if (c.is_null(2)) throw std::runtime_error(std::string("driver ") + std::to_string(uid) + " has no longitude");
               const geo::Point at{c.real(1), c.real(2)};
               if (by_road_) {
                 free.push_back({uid, at});  // ranked below, by road
                 return;
               }
               double d = geo::hav(at, pickup);
               if (d < best) {
                 best = d;
                 best_id = uid;
               }
             });
  if (!by_road_ || free.empty()) return best_id;
  snaps_.nodes_for(free);
  std::vector<geo::RoadCandidate> candidates;
  candidates.reserve(free.size());
  for (const auto& e : free) candidates.push_back({e.key, e.node});
  auto by_road = geo::nearest_by_road(roads_, geo::nearest_node(roads_, pickup.lat, pickup.lon), candidates);
  if (by_road.id >= 0) return by_road.id;
  // No road reaches any of them: the straight line decides, as without roads.
  for (const auto& e : free) {
    double d = geo::hav(e.at, pickup);
    if (d < best) {
      best = d;
      best_id = e.key;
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
