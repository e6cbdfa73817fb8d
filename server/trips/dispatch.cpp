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

// On a database that other servers share (PostgreSQL), claims the chosen
// driver (Store::claim), passing over one that another server's dispatch
// is offering a trip just then, and tests again, claimed, that the driver
// may still take an offer (online, subscribed, placed, no trip in flight):
// the kept list of online drivers that the choice ran on is a hint there,
// and this test decides. Every server's dispatch claims the driver it
// offers until its commit, which a later claim's test then sees, so no two
// offer the same driver. A claim, unlike a lock of the driver's row, is not
// held up by the driver's own writes (a position report), which would
// otherwise pass over a free driver.
bool still_free(Store& store, std::int64_t driver) {
  if (!store.shared()) return true;  // the choice ran under the file's write lock: exact
  if (!store.claim("drivers", driver)) return false;
  if (!store.one("SELECT user_id FROM drivers WHERE user_id=? AND online=1 AND subscribed=1 AND lat IS NOT NULL",
                 {driver}))
    return false;
  return !store.one("SELECT id FROM trips WHERE driver_id=? AND status IN ('OFFERED', 'ACCEPTED', 'ARRIVED', 'IN_TRIP') "
                    "LIMIT 1",
                    {driver});
}

std::optional<Row> choose_and_offer(Store& store, const Row& trip, Dispatcher& how) {
  std::vector<std::int64_t> declined = declined_list(trip.at("declined"));
  std::sort(declined.begin(), declined.end());
  const std::int64_t id = trip.at("id").as_int64();
  const geo::Point pickup{num(trip, "p_lat"), num(trip, "p_lon")};

  // The choice and the offer are one transaction: under the store lock no
  // other dispatch of this server can choose the same driver in between, and
  // no driver becomes busy unseen; the driver's claim (still_free) does the
  // same across servers. A driver found taken is passed over: the next
  // in the same order is tried.
  std::optional<Row> offered;
  store.batch([&] {
    offered.reset();
    std::vector<std::int64_t> passed = declined;
    std::int64_t best_id = -1;
    for (;;) {
      best_id = how.choose(store, pickup, passed);
      if (best_id < 0 || still_free(store, best_id)) break;
      passed.insert(std::lower_bound(passed.begin(), passed.end(), best_id), best_id);
    }
    if (best_id < 0) {
      auto w = store.q("UPDATE trips SET status='NO_DRIVERS' WHERE id=? AND status='REQUESTED'", {id});
      if (w.changes > 0) store.after_commit([&how] { how.counters.no_drivers.add(); });
      return;
    }
    auto w = store.q("UPDATE trips SET status='OFFERED', driver_id=?, offered_to=? WHERE id=? AND status='REQUESTED'",
                     {best_id, best_id, id});
    if (w.changes == 0) return;  // cancelled meanwhile: no offer
    if (how.offer_seconds() > 0) {
      const double now = store.now();
      store.q("INSERT OR REPLACE INTO trip_offers(trip_id, driver_id, offered_at, ends) VALUES (?, ?, ?, ?)",
              {id, best_id, now, now + how.offer_seconds()});
    }
    store.after_commit([&how] { how.counters.offers.add(); });
    offered = drivers::driver_row(store, best_id);
  });
  return offered;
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
