// The dispatch of a trip to the free driver that the dispatcher chooses, and the fare.
#include "trips/trips.h"

#include "drivers/drivers.h"
#include "geo/routing.h"
#include "trips/trip_util.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

namespace cv::trips {

namespace {

std::optional<Row> choose_and_offer(Store& store, const Row& trip, Dispatcher& how) {
  std::vector<std::int64_t> declined = declined_list(trip.at("declined"));
  std::sort(declined.begin(), declined.end());
  const std::int64_t id = trip.at("id").as_int64();

  // The choice and the offer are one step: under the store lock no other
  // dispatch can choose the same driver in between, and no driver becomes
  // busy unseen.
  std::lock_guard<StoreLock> hold(store.lock());
  const geo::Point pickup{num(trip, "p_lat"), num(trip, "p_lon")};
  const std::int64_t best_id = how.choose(store, pickup, declined);
  if (best_id < 0) {
    auto w = store.q("UPDATE trips SET status='NO_DRIVERS' WHERE id=? AND status='REQUESTED'", {id});
    if (w.changes > 0) how.counters.no_drivers.add();
    return std::nullopt;
  }
  auto w = store.q("UPDATE trips SET status='OFFERED', driver_id=?, offered_to=? WHERE id=? AND status='REQUESTED'",
                     {best_id, best_id, id});
  if (w.changes == 0) return std::nullopt;  // cancelled meanwhile: no offer
  if (how.offer_seconds() > 0) {
    const double now = store.now();
    store.q("INSERT OR REPLACE INTO trip_offers(trip_id, driver_id, offered_at, ends) VALUES (?, ?, ?, ?)",
            {id, best_id, now, now + how.offer_seconds()});
  }
  how.counters.offers.add();
  return drivers::driver_row(store, best_id);
}

}  // namespace

std::optional<Row> match_driver(Store& store, const Row& trip, Dispatcher& how) {
  metrics::ScopedTimer timed(how.counters.durations);
  return choose_and_offer(store, trip, how);
}

std::int64_t fare_for(double dist_m, double secs) {
  double x = 250 + 120 * (dist_m / 1000) + 25 * (secs / 60);
  if (!std::isfinite(x)) throw std::domain_error("the fare is not a finite number");
  double cut = std::trunc(x);
  if (cut < -9.2e18 || cut > 9.2e18) throw std::overflow_error("the fare is out of range");
  auto cents = static_cast<std::int64_t>(cut);
  return cents < 500 ? 500 : cents;
}

}  // namespace cv::trips
