/*
 * Keeps an in-memory list of online, subscribed drivers with a position, sorted by id, in step
 * with the drivers table. Refresh takes the rows changed since the last call from a TableWatch,
 * drops drivers marked gone, marks changed kept drivers stale, and reads and merges in new ones.
 * When the watch reports lost changes, every row is read again instead. Current rereads one stale
 * driver, and node finds a driver's road node only on first need, both keeping that node while the
 * place is unchanged.
 */
#include "trips/online_drivers.h"

#include "geo/routing.h"

#include <algorithm>

namespace cv::trips {
namespace {

constexpr const char* ALL_SQL =
    "SELECT user_id, lat, lon FROM drivers WHERE online=1 AND subscribed=1 ORDER BY user_id";
constexpr const char* ONE_SQL = "SELECT user_id, lat, lon FROM drivers WHERE user_id=? AND online=1 AND subscribed=1";

// The driver of a result row (user_id, lat, lon); false for one without a place.
bool read_driver(const Cursor& c, OnlineDrivers::Driver& d) {
  // A row without a latitude is not a driver here; a missing longitude is kept as 0.0 and flagged
  // with no_lon.
  if (c.is_null(1)) return false;
  d.id = c.int64(0);
  d.at = {c.real(1), c.is_null(2) ? 0.0 : c.real(2)};
  d.no_lon = c.is_null(2);
  d.stale = false;
  d.gone = false;
  return true;
}

bool by_id(const OnlineDrivers::Driver& a, const OnlineDrivers::Driver& b) { return a.id < b.id; }

bool same_place(const OnlineDrivers::Driver& a, const OnlineDrivers::Driver& b) {
  return a.at.lat == b.at.lat && a.at.lon == b.at.lon && a.no_lon == b.no_lon;
}

}  // namespace

std::vector<OnlineDrivers::Driver>& OnlineDrivers::refresh(Store& store) {
  // A fresh watch, either the first or one for a different store, starts with an empty list, so no
  // drivers from another store survive.
  if (!watch_ || !watch_->watches(store)) {
    watch_ = std::make_unique<TableWatch>(store, "drivers");
    list_.clear();
  }
  auto changes = watch_->take();
  if (changes.lost) {
    rebuild(store);
    return list_;
  }
  // Removing gone drivers keeps the id order, so the binary search below only ever meets drivers
  // still wanted.
  std::erase_if(list_, [](const Driver& d) { return d.gone; });
  std::vector<Driver> added;
  for (std::int64_t id : changes.rows) {
    Driver probe;
    probe.id = id;
    // Found ids stay in place and are only marked stale; they are reread later by current.
    auto it = std::lower_bound(list_.begin(), list_.end(), probe, by_id);
    if (it != list_.end() && it->id == id) {
      it->stale = true;
      continue;
    }
    // An id not yet listed joins only if ONE_SQL still finds it online and subscribed with a
    // place.
    store.each(ONE_SQL, {id}, [&](const Cursor& c) {
      if (read_driver(c, probe)) added.push_back(probe);
    });
  }
  if (!added.empty()) {
    const auto old = static_cast<std::ptrdiff_t>(list_.size());
    list_.insert(list_.end(), added.begin(), added.end());
    std::inplace_merge(list_.begin(), list_.begin() + old, list_.end(), by_id);
  }
  return list_;
}

void OnlineDrivers::rebuild(Store& store) {
  std::vector<Driver> fresh;
  fresh.reserve(list_.size());
  auto old = list_.begin();
  store.each(ALL_SQL, {}, [&](const Cursor& c) {
    Driver d;
    if (!read_driver(c, d)) return;
    // A driver still at the same place keeps the road node found before.
    while (old != list_.end() && old->id < d.id) ++old;
    if (old != list_.end() && old->id == d.id && same_place(*old, d)) d.node = old->node;
    fresh.push_back(d);
  });
  list_ = std::move(fresh);
}

bool OnlineDrivers::current(Store& store, Driver& d) {
  Driver now;
  bool found = false;
  // found stays false when no row comes back, or when the row has no place.
  store.each(ONE_SQL, {d.id}, [&](const Cursor& c) { found = read_driver(c, now); });
  if (!found) {
    d.gone = true;
    return false;
  }
  // A moved driver keeps the -1 of a new Driver, so node() looks up its road node again.
  if (same_place(now, d)) now.node = d.node;
  d = now;
  return true;
}

std::int64_t OnlineDrivers::node(Driver& d) {
  // A node of -1 means it has not been looked up yet; each place is looked up once.
  if (d.node < 0) d.node = geo::nearest_node(roads_, d.at.lat, d.at.lon);
  return d.node;
}

}  // namespace cv::trips
