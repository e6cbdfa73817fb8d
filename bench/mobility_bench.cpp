// Store-backed mobility costs (Google Benchmark), on a database file in a
// temporary folder:
//  - a dispatch with 10,000 online, subscribed drivers (500 of them busy);
//  - one simulation step with 1,000 and with 10,000 legs, including the
//    read of the legs and the drivers' flags and the step's writes of the
//    legs and positions (one transaction per step);
//  - the positions feed with 1,000 online drivers, built afresh and kept.
#include "drivers/drivers.h"
#include "drivers/positions_feed.h"
#include "geo/roads.h"
#include "http/route_io.h"
#include "geo/routing.h"
#include "sim/sim.h"
#include "store/store.h"
#include "trips/trips.h"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <filesystem>
#include <unistd.h>
#include <random>
#include <string>

namespace {

using namespace cv;
namespace fs = std::filesystem;

constexpr int DRIVERS = 10000;
constexpr int BUSY = 500;

// The town, a store on a file of a temporary folder, the positions feed and
// the simulation, as the server holds them.
struct World {
  explicit World(const fs::path& dir)
      : roads(geo::load_roads(std::string(CORVANTIS_PLATFORM_DIR) + "/data/roads.json")),
        store((dir / "bench.db").string()),
        feed(store),
        sim(store, 13.9,
            {[this](const std::vector<sim::CarPlace>& cars) { drivers::place_cars(store, cars); },
             [this](std::int64_t trip) { trips::arrive_at_pickup(store, trip); }, [this] { feed.changed(); }}) {}
  geo::Roads roads;
  Store store;
  drivers::PositionsFeed feed;
  sim::Sim sim;
};

World& setup_once() {
  static World* world = nullptr;
  if (world) return *world;
  std::string leaf = "corvantis-mobility-bench-";
  leaf += std::to_string(::getpid());
  auto dir = fs::temp_directory_path() / leaf;
  fs::remove_all(dir);
  fs::create_directories(dir);
  world = new World(dir);  // lives until the process ends
  Store& store = world->store;
  const auto& nodes = world->roads.nodes;
  std::mt19937_64 rng(11);
  store.batch([&] {
    for (int i = 1; i <= DRIVERS; ++i) {
      std::string num = std::to_string(i);
      std::string name = "Driver ", email = "d";
      name += num;
      email += num;
      email += "@bench";
      store.q("INSERT INTO users(id, role, name, email, pw, created) VALUES (?, 'driver', ?, ?, 'x', ?)",
                {i, boost::json::string(name), boost::json::string(email), system_now()});
      const auto& p = nodes[rng() % nodes.size()];
      store.q("INSERT INTO drivers(user_id, vehicle, plate, online, subscribed, lat, lon, autodrive, pos_at) "
                "VALUES (?, 'Sedan', 'DEMO', 1, 1, ?, ?, 1, ?)",
                {i, p.lat, p.lon, system_now()});
    }
    store.q("INSERT INTO users(id, role, name, email, pw, created) VALUES (?, 'rider', 'Rider', 'r@bench', 'x', ?)",
              {DRIVERS + 1, system_now()});
    for (int i = 1; i <= BUSY; ++i)
      store.q("INSERT INTO trips(rider_id, driver_id, status, p_lat, p_lon, d_lat, d_lon, created) "
                "VALUES (?, ?, 'ACCEPTED', 39.17, -77.19, 39.18, -77.185, ?)",
                {DRIVERS + 1, i * 20, system_now()});
  });
  fs::remove_all(dir);  // the open connection keeps the files until the process ends
  return *world;
}

void BM_Dispatch10kDrivers(benchmark::State& st) {
  World& world = setup_once();
  Store& store = world.store;
  trips::Dispatcher straight(world.roads);
  auto id = store
                .q("INSERT INTO trips(rider_id, status, p_lat, p_lon, d_lat, d_lon, created) "
                   "VALUES (?, 'REQUESTED', 39.165, -77.2, 39.18, -77.185, ?)",
                   {DRIVERS + 1, system_now()})
                .last_id;
  for (auto _ : st) {
    st.PauseTiming();
    store.q("UPDATE trips SET status='REQUESTED', driver_id=NULL, offered_to=NULL WHERE id=?", {id});
    auto row = *store.one("SELECT * FROM trips WHERE id=?", {id});
    st.ResumeTiming();
    benchmark::DoNotOptimize(trips::match_driver(store, row, straight));
  }
  store.q("UPDATE trips SET status='CANCELLED' WHERE id=?", {id});
}
BENCHMARK(BM_Dispatch10kDrivers)->Unit(benchmark::kMillisecond);

// Legs for the first n drivers along long routes across the town, restarted
// before each step so that no leg ends during the measurement.
void BM_SimTick(benchmark::State& st) {
  World& world = setup_once();
  const int n = static_cast<int>(st.range(0));
  auto a = geo::route(world.roads, 39.1605, -77.2090, 39.1850, -77.1795).first;
  auto b = geo::route(world.roads, 39.1845, -77.2085, 39.1610, -77.1800).first;
  auto& sim = world.sim;
  world.store.batch([&] {
    for (int i = 1; i <= n; ++i) sim.set_leg(i, i % 2 ? a : b, 0, "trip");
  });
  for (auto _ : st) sim.tick();
  st.counters["legs"] = n;
  world.store.batch([&] {
    for (int i = 1; i <= n; ++i) sim.clear(i);
  });
}
BENCHMARK(BM_SimTick)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The positions feed in process with 1,000 online drivers (the rest taken
// offline): built afresh (every call after a position write) and answered
// from the kept encoding (calls between writes).
void positions(benchmark::State& st, bool fresh) {
  World& world = setup_once();
  Store& store = world.store;
  store.q("UPDATE drivers SET online = CASE WHEN user_id <= 1000 THEN 1 ELSE 0 END");
  world.feed.changed();
  static http::Request req;
  auto user = *store.one("SELECT id, role FROM users WHERE id=?", {DRIVERS + 1});
  http::Ctx c{req, {user.at("id").as_int64(), std::string(user.at("role").as_string())}, 0, {}};
  std::size_t bytes = 0;
  for (auto _ : st) {
    if (fresh) world.feed.changed();
    auto r = world.feed.answer(c);
    bytes = r.body_size();
    benchmark::DoNotOptimize(r);
  }
  st.counters["bytes"] = static_cast<double>(bytes);
  store.q("UPDATE drivers SET online=1");
  world.feed.changed();
}
void BM_PositionsFresh1000(benchmark::State& st) { positions(st, true); }
void BM_PositionsKept1000(benchmark::State& st) { positions(st, false); }
BENCHMARK(BM_PositionsFresh1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PositionsKept1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
