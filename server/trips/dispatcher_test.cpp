// The kept list of online drivers must choose exactly what one plain read of
// the drivers table chooses, whatever was written in between: by this
// server, inside a transaction that is then undone, or by another process on
// the same file; by the straight line and by road.
#include "trips/dispatcher.h"

#include "geo/grid_roads.h"
#include "geo/road_rank.h"
#include "geo/routing.h"
#include "store/store.h"
#include "trips/trip_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv::trips {
namespace {

// The choice as one read of every online driver makes it (dispatch before
// the list was kept): -2 when dispatch refuses a driver without a longitude.
std::int64_t plain_scan_choice(Store& store, const geo::Roads& roads, bool by_road, geo::Point pickup,
                               std::vector<std::int64_t> declined) {
  std::sort(declined.begin(), declined.end());
  double best = 1e18;
  std::int64_t best_id = -1;
  bool refused = false;
  std::vector<std::pair<std::int64_t, geo::Point>> free;
  store.each(std::string("SELECT user_id, lat, lon FROM drivers WHERE online=1 AND subscribed=1 AND user_id NOT IN (") +
                 BUSY_SQL + ") ORDER BY user_id",
             {}, [&](const Cursor& c) {
               const std::int64_t id = c.int64(0);
               if (refused || std::binary_search(declined.begin(), declined.end(), id) || c.is_null(1)) return;
               if (c.is_null(2)) refused = true;
               const geo::Point at{c.real(1), c.real(2)};
               free.emplace_back(id, at);
               if (!by_road && geo::hav(at, pickup) < best) best = geo::hav(at, pickup), best_id = id;
             });
  if (refused) return -2;
  if (!by_road || free.empty()) return best_id;
  std::vector<geo::RoadCandidate> candidates;
  for (const auto& [id, at] : free) candidates.push_back({id, geo::nearest_node(roads, at.lat, at.lon)});
  auto r = geo::nearest_by_road(roads, geo::nearest_node(roads, pickup.lat, pickup.lon), candidates);
  if (r.id >= 0) return r.id;
  for (const auto& [id, at] : free)
    if (geo::hav(at, pickup) < best) best = geo::hav(at, pickup), best_id = id;
  return best_id;
}

std::int64_t kept_choice(Dispatcher& d, Store& store, geo::Point pickup, std::vector<std::int64_t> declined) {
  std::sort(declined.begin(), declined.end());
  try {
    return d.choose(store, pickup, declined);
  } catch (const std::runtime_error&) {
    return -2;
  }
}

// A store on a file of its own (so that a second connection, as another
// process would, can write it too), a road grid and a dispatcher of each kind
// kept for the whole test.
struct KeptDispatchWorld {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("corvantis-dispatcher-test-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                         .string();
  geo::Roads roads;
  std::unique_ptr<Store> store, other;
  std::unique_ptr<Dispatcher> straight, road;

  explicit KeptDispatchWorld(const geo::GridShape& shape) : roads(geo::make_grid_roads(shape)) {
    remove_files();
    store = std::make_unique<Store>(path);
    other = std::make_unique<Store>(path);
    straight = std::make_unique<Dispatcher>(roads, 13.9, 0, false);
    road = std::make_unique<Dispatcher>(roads, 13.9, 0, true);
  }
  ~KeptDispatchWorld() {
    other.reset();
    store.reset();
    remove_files();
  }
  void remove_files() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  }
  void add(std::int64_t id, geo::Point at) {
    store->q("INSERT INTO drivers(user_id, online, subscribed, lat, lon) VALUES (?, 1, 1, ?, ?)", {id, at.lat, at.lon});
  }
  void move(std::int64_t id, geo::Point at) {
    store->q("UPDATE drivers SET lat=?, lon=? WHERE user_id=?", {at.lat, at.lon, id});
  }
  // Both settings against the plain read; the straight line's choice.
  std::int64_t check(geo::Point pickup, const std::vector<std::int64_t>& declined, const std::string& what) {
    const std::int64_t by_line = plain_scan_choice(*store, roads, false, pickup, declined);
    EXPECT_EQ(kept_choice(*straight, *store, pickup, declined), by_line) << "straight: " << what;
    EXPECT_EQ(kept_choice(*road, *store, pickup, declined), plain_scan_choice(*store, roads, true, pickup, declined))
        << "road: " << what;
    return by_line;
  }
};

TEST(KeptDispatch, ChoosesAsAPlainReadAfterEveryKindOfWrite) {
  KeptDispatchWorld w({10, 10, false, 1});
  Store& s = *w.store;
  const geo::Point pickup = w.roads.nodes[44];
  // k steps of 0.0001 degree north of the pickup (about 11 m each).
  auto north = [&](int k) { return geo::Point{pickup.lat + k * 1e-4, pickup.lon}; };
  w.add(1, north(3)), w.add(2, north(1)), w.add(3, north(2)), w.add(4, north(5)), w.add(5, north(1));
  struct Case {
    const char* what;
    std::function<void()> write;
    std::vector<std::int64_t> declined;
    std::int64_t straight;  // -1 none (NO_DRIVERS), -2 refused
  } cases[] = {
      {"the nearest, the lower id of two at one place", [] {}, {}, 2},
      {"the nearest declined: its twin", [] {}, {2}, 5},
      {"both nearest declined", [] {}, {2, 5}, 3},
      {"offered a trip: busy", [&] { s.q("INSERT INTO trips(id, driver_id, status) VALUES (1, 2, 'OFFERED')"); }, {}, 5},
      {"the trip done: free again", [&] { s.q("UPDATE trips SET status='COMPLETED' WHERE id=1"); }, {}, 2},
      {"moved away", [&] { w.move(2, north(10)); }, {}, 5},
      {"offline", [&] { s.q("UPDATE drivers SET online=0 WHERE user_id=5"); }, {}, 3},
      {"unsubscribed", [&] { s.q("UPDATE drivers SET subscribed=0 WHERE user_id=3"); }, {}, 1},
      {"no place", [&] { s.q("UPDATE drivers SET lat=NULL, lon=NULL WHERE user_id=1"); }, {}, 4},
      {"a latitude without a longitude", [&] { s.q("UPDATE drivers SET lat=1 WHERE user_id=1"); }, {}, -2},
      {"placed again", [&] { w.move(1, north(3)); }, {}, 1},
      {"a new driver", [&] { w.add(9, north(0)); }, {}, 9},
      {"the new driver's row deleted", [&] { s.q("DELETE FROM drivers WHERE user_id=9"); }, {}, 1},
      {"a transaction undone after a dispatch inside it",
       [&] {
         EXPECT_THROW(s.batch([&] {
           w.add(10, north(0));
           w.move(1, north(20));
           EXPECT_EQ(w.check(pickup, {}, "inside the transaction"), 10);
           throw std::runtime_error("undone");
         }),
                      std::runtime_error);
       },
       {}, 1},
      {"a savepoint undone",
       [&] {
         s.batch([&] {
           try {
             s.batch([&] {
               s.q("UPDATE drivers SET online=0 WHERE user_id=1");
               EXPECT_EQ(w.check(pickup, {}, "inside the savepoint"), 4);
               throw std::runtime_error("undone");
             });
           } catch (const std::runtime_error&) {
           }
         });
       },
       {}, 1},
      {"another process's write", [&] { w.other->q("UPDATE drivers SET subscribed=1 WHERE user_id=3"); }, {1}, 3},
      {"another process's new driver", [&] {
         w.other->q("INSERT INTO drivers(user_id, online, subscribed, lat, lon) VALUES (12, 1, 1, ?, ?)",
                    {north(0).lat, north(0).lon});
       }, {}, 12},
      {"every row deleted", [&] { s.q("DELETE FROM drivers"); }, {}, -1},
      {"one driver again", [&] { w.add(11, north(7)); }, {}, 11},
  };
  for (const auto& c : cases) {
    c.write();
    EXPECT_EQ(w.check(pickup, c.declined, c.what), c.straight) << c.what;
  }
}

// Random writes of every kind between dispatches, on a grid with places that
// no road reaches and many drivers at equal distances.
TEST(KeptDispatch, RandomWritesNeverMakeItDifferFromAPlainRead) {
  KeptDispatchWorld w({8, 8, true, 5});
  Store& s = *w.store;
  std::mt19937_64 rng(11);
  auto pick = [&](std::size_t n) { return static_cast<std::int64_t>(rng() % n); };
  auto node = [&] { return w.roads.nodes[static_cast<std::size_t>(pick(w.roads.nodes.size()))]; };
  auto place = [&] {  // a node, or beside one
    geo::Point p = node();
    if (rng() % 2) p.lat += static_cast<double>(pick(100)) * 1e-6;
    return p;
  };
  for (std::int64_t id = 1; id <= 40; ++id) w.add(id, place());
  std::int64_t next_id = 41, next_trip = 1;
  auto some_driver = [&] { return 1 + pick(static_cast<std::size_t>(next_id)); };
  auto one_write = [&](Store& on) {
    const std::int64_t d = some_driver();
    switch (rng() % 8) {
      case 0: on.q("UPDATE drivers SET lat=?, lon=? WHERE user_id=?", {place().lat, place().lon, d}); break;
      case 1: on.q("UPDATE drivers SET online=1 - online WHERE user_id=?", {d}); break;
      case 2: on.q("UPDATE drivers SET subscribed=1 - subscribed WHERE user_id=?", {d}); break;
      case 3: on.q("UPDATE drivers SET lat=NULL WHERE user_id=?", {d}); break;
      case 4: {
        const geo::Point p = place();
        on.q("INSERT OR REPLACE INTO drivers(user_id, online, subscribed, lat, lon) VALUES (?, 1, 1, ?, ?)",
             {next_id++, p.lat, p.lon});
        break;
      }
      case 5: on.q("DELETE FROM drivers WHERE user_id=?", {d}); break;
      case 6:  // a trip in flight for a driver without one (the schema allows one), else one that ended
        on.q("INSERT INTO trips(id, driver_id, status) VALUES (?, ?, CASE WHEN EXISTS (SELECT 1 FROM trips WHERE "
             "driver_id=? AND status IN ('OFFERED', 'ACCEPTED', 'ARRIVED', 'IN_TRIP')) THEN 'COMPLETED' ELSE 'ACCEPTED' END)",
             {next_trip++, d, d});
        break;
      default: on.q("UPDATE trips SET status='COMPLETED' WHERE id=?", {1 + pick(static_cast<std::size_t>(next_trip))});
    }
  };
  for (int step = 0; step < 400; ++step) {
    switch (rng() % 4) {
      case 0:  // an undone transaction of several writes
        try {
          s.batch([&] {
            for (int i = 0; i < 3; ++i) one_write(s);
            throw std::runtime_error("undone");
          });
        } catch (const std::runtime_error&) {
        }
        break;
      case 1: one_write(*w.other); break;
      default: one_write(s);
    }
    std::vector<std::int64_t> declined;
    for (auto i = pick(3); i > 0; --i) declined.push_back(some_driver());
    w.check(node(), declined, "step " + std::to_string(step));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace cv::trips
