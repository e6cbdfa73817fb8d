// One dispatch (Google Benchmark) with 1,000 and 10,000 online, subscribed,
// free drivers standing at random road nodes, on the town and on the data set
// that CORVANTIS_BENCH_ROADS names (an imported extract), by the straight
// line (the default) and by road (CORVANTIS_DISPATCH=road: one search from
// the pickup over every candidate's road node). Each call chooses a driver
// for a random pickup and writes the offer; the trip is put back before the
// next call, outside the timing. The drivers stand still, as free cars do, so
// by road their snapped nodes are kept from the first call on.
//
// Per-call figures are thread CPU time in milliseconds (median, 90th
// percentile), as the machine is shared; "road_m" is the mean road distance
// of the chosen driver (0 for the straight line, which does not compute it).
#include "geo/roads.h"
#include "geo/routing.h"
#include "store/store.h"
#include "trips/dispatcher.h"
#include "trips/trips.h"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace cv;
namespace fs = std::filesystem;

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

const char* extract_roads() {
  const char* f = std::getenv("CORVANTIS_BENCH_ROADS");
  return f && *f ? f : nullptr;
}

// A temporary folder, removed with everything in it when it goes.
struct TempDir {
  fs::path path;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A data set with a store of n drivers on a file of a temporary folder.
struct World {
  World(const std::string& roads_path, int drivers, fs::path folder)
      : dir{std::move(folder)}, roads(geo::load_roads(roads_path)), store((dir.path / "bench.db").string()) {
    std::mt19937_64 rng(7);
    store.batch([&] {
      for (int i = 1; i <= drivers; ++i) {
        std::string email = "d";
        email += std::to_string(i);  // appended: GCC 12 misreads "d" + to_string() under -O2 (-Wrestrict)
        store.q("INSERT INTO users(id, role, name, email, pw, created) VALUES (?, 'driver', 'D', ?, 'x', 0)",
                {i, boost::json::string(email)});
        const auto& p = roads.nodes[rng() % roads.nodes.size()];
        store.q("INSERT INTO drivers(user_id, vehicle, plate, online, subscribed, lat, lon) VALUES (?, 'Car', 'P', 1, 1, ?, ?)",
                {i, p.lat, p.lon});
      }
      store.q("INSERT INTO users(id, role, name, email, pw, created) VALUES (?, 'rider', 'R', 'r', 'x', 0)", {drivers + 1});
      trip = store.q("INSERT INTO trips(rider_id, status, p_lat, p_lon, d_lat, d_lon, created) VALUES (?, 'REQUESTED', 0, 0, 0, 0, 0)",
                     {drivers + 1}).last_id;
    });
  }
  TempDir dir;  // first made, last gone: after the store has closed its files
  geo::Roads roads;
  Store store;
  std::int64_t trip = 0;
};

World& world(const std::string& roads_path, int drivers) {
  static std::map<std::pair<std::string, int>, std::unique_ptr<World>> worlds;  // kept for the process
  auto& w = worlds[{roads_path, drivers}];
  if (!w) {
    std::string leaf = "corvantis-dispatch-bench-";
    leaf += std::to_string(::getpid());
    leaf += '-';
    leaf += std::to_string(worlds.size());
    auto dir = fs::temp_directory_path() / leaf;
    fs::create_directories(dir);
    w = std::make_unique<World>(roads_path, drivers, dir);
  }
  return *w;
}

void dispatch(benchmark::State& st, bool extract, bool by_road) {
  const char* path = extract ? extract_roads() : nullptr;
  if (extract && !path) return st.SkipWithError("CORVANTIS_BENCH_ROADS names no roads.json");
  const std::string roads_path = path ? path : std::string(CORVANTIS_PLATFORM_DIR) + "/data/roads.json";
  const int drivers = static_cast<int>(st.range(0));
  World& w = world(roads_path, drivers);
  trips::Dispatcher how(w.roads, 13.9, 0, by_road);
  std::mt19937_64 rng(3);
  std::vector<double> ms;
  double road_m = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const auto& p = w.roads.nodes[rng() % w.roads.nodes.size()];
    w.store.q("UPDATE trips SET status='REQUESTED', driver_id=NULL, offered_to=NULL, p_lat=?, p_lon=? WHERE id=?",
              {p.lat, p.lon, w.trip});
    auto row = *w.store.one("SELECT * FROM trips WHERE id=?", {w.trip});
    st.ResumeTiming();
    const double t0 = cpu_ms();
    auto chosen = trips::match_driver(w.store, row, how);
    ms.push_back(cpu_ms() - t0);
    st.PauseTiming();
    if (by_road && chosen)
      road_m += geo::route(w.roads, chosen->at("lat").as_double(), chosen->at("lon").as_double(), p.lat, p.lon).second;
    st.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  st.counters["median_ms"] = ms[ms.size() / 2];
  st.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  st.counters["road_m"] = by_road ? road_m / static_cast<double>(ms.size()) : 0;
}

void BM_TownStraight(benchmark::State& st) { dispatch(st, false, false); }
void BM_TownRoad(benchmark::State& st) { dispatch(st, false, true); }
void BM_ExtractStraight(benchmark::State& st) { dispatch(st, true, false); }
void BM_ExtractRoad(benchmark::State& st) { dispatch(st, true, true); }
BENCHMARK(BM_TownStraight)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_TownRoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_ExtractStraight)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_ExtractRoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
