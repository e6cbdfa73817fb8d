// Routing costs (Google Benchmark). For each road data set, route() as the
// server runs it beside the plain Dijkstra reference on the same pairs in
// the same run, snapping, and the landmark index's preprocessing time and
// memory. Data sets: the town; the town with the landmark index forced (to
// show why small data sets keep plain Dijkstra); a 1,000 x 1,000 irregular
// grid (1,000,000 nodes, unique shortest paths) and the same grid regular
// (ties everywhere); and the data set that CORVANTIS_BENCH_ROADS names, if
// any (an imported city).
//
// Per-call figures are thread CPU time in microseconds (median, 90th
// percentile, worst): the benchmark machine is shared, and wall time would
// mostly measure the other processes. "mismatches" counts pairs where the
// two searches disagree in metres or nodes, and must be 0.
#include "geo/grid_roads.h"
#include "geo/landmarks.h"
#include "geo/node_index.h"
#include "geo/roads.h"
#include "geo/routing.h"
#include "geo/shortest_path.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace cv::geo;

const std::string TOWN = std::string(CORVANTIS_PLATFORM_DIR) + "/data/roads.json";

double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The data set the benchmarks run on, made on first use; a 1,000,000-node
// grid is made again when another data set was used between.
struct DataSet {
  std::string name;
  std::function<Roads()> make;
  bool index;  // true: give it a landmark index whatever its size; false: as load_roads leaves it
};

std::string g_installed;
Roads g_roads;

const Roads& roads() { return g_roads; }

void install(const DataSet& ds) {
  if (g_installed == ds.name) return;
  g_roads = Roads{};  // free the previous one first
  Roads r = ds.make();
  if (ds.index) r.landmarks = LandmarkIndex::build(r.nodes, r.adj);
  r.index = std::make_shared<const NodeIndex>(r.nodes);
  g_roads = std::move(r);
  g_installed = ds.name;
}

const char* bench_roads() {
  const char* f = std::getenv("CORVANTIS_BENCH_ROADS");
  return f && *f ? f : nullptr;
}

const DataSet TOWN_PLAIN{"town", [] { return load_roads(TOWN); }, false};
const DataSet TOWN_INDEXED{"town+index", [] { return load_roads(TOWN); }, true};
const DataSet GRID{"grid 1M irregular", [] { return make_grid_roads({1000, 1000, true, 1}); }, true};
const DataSet GRID_REGULAR{"grid 1M regular", [] { return make_grid_roads({1000, 1000, false, 1}); }, true};
const DataSet EXTRACT{"extract", [] { return load_roads(bench_roads()); }, false};

// Random request points inside the data set's box.
std::vector<Point> points(std::size_t n, unsigned seed) {
  const auto& ns = roads().nodes;
  double lo_lat = 1e9, hi_lat = -1e9, lo_lon = 1e9, hi_lon = -1e9;
  for (const auto& p : ns) {
    lo_lat = std::min(lo_lat, p.lat), hi_lat = std::max(hi_lat, p.lat);
    lo_lon = std::min(lo_lon, p.lon), hi_lon = std::max(hi_lon, p.lon);
  }
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> la(lo_lat, hi_lat), lo(lo_lon, hi_lon);
  std::vector<Point> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({la(rng), lo(rng)});
  return out;
}

// route() without the landmark index: what it computed before the index.
std::pair<std::vector<Point>, double> plain_route(Point a, Point b) {
  NodePath p = dijkstra_path(roads(), nearest_node(roads(), a.lat, a.lon), nearest_node(roads(), b.lat, b.lon));
  if (p.nodes.empty()) return {{a, b}, hav(a, b)};
  std::vector<Point> pts;
  for (auto v : p.nodes) pts.push_back(roads().nodes[static_cast<std::size_t>(v)]);
  pts.front() = a;
  pts.back() = b;
  return {std::move(pts), p.metres};
}

void put_distribution(benchmark::State& st, const std::string& prefix, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  st.counters[prefix + "median_us"] = us[us.size() / 2];
  st.counters[prefix + "p90_us"] = us[us.size() * 9 / 10];
  st.counters[prefix + "max_us"] = us.back();
}

// route() and the plain reference, each call timed by itself, on `calls`
// pairs of random points: all pairs by route(), then all by the reference,
// so that neither runs on caches the other warmed for the same pair.
void route_vs_plain(benchmark::State& st, const DataSet& ds, std::size_t calls) {
  if (&ds == &EXTRACT && !bench_roads()) return st.SkipWithError("CORVANTIS_BENCH_ROADS names no roads.json");
  install(ds);
  auto pts = points(2 * calls, 5);
  using Route = std::pair<std::vector<Point>, double>;
  std::vector<double> fast_us, plain_us;
  std::vector<Route> fast, plain;
  for (auto _ : st) {
    fast_us.clear(), plain_us.clear(), fast.clear(), plain.clear();
    for (std::size_t i = 0; i < calls; ++i) {
      Point a = pts[2 * i], b = pts[2 * i + 1];
      double t0 = cpu_us();
      fast.push_back(route(roads(), a.lat, a.lon, b.lat, b.lon));
      fast_us.push_back(cpu_us() - t0);
    }
    for (std::size_t i = 0; i < calls; ++i) {
      double t0 = cpu_us();
      plain.push_back(plain_route(pts[2 * i], pts[2 * i + 1]));
      plain_us.push_back(cpu_us() - t0);
    }
  }
  int mismatches = 0;
  for (std::size_t i = 0; i < calls; ++i) {
    bool same = fast[i].second == plain[i].second && fast[i].first.size() == plain[i].first.size();
    for (std::size_t k = 0; same && k < fast[i].first.size(); ++k)
      same = fast[i].first[k].lat == plain[i].first[k].lat && fast[i].first[k].lon == plain[i].first[k].lon;
    mismatches += !same;
  }
  put_distribution(st, "", fast_us);
  put_distribution(st, "plain_", plain_us);
  st.counters["mismatches"] = mismatches;
  st.counters["nodes"] = static_cast<double>(roads().nodes.size());
}

void snapping(benchmark::State& st, const DataSet& ds) {
  if (&ds == &EXTRACT && !bench_roads()) return st.SkipWithError("CORVANTIS_BENCH_ROADS names no roads.json");
  install(ds);
  auto pts = points(4096, 2);
  std::size_t i = 0;
  for (auto _ : st) {
    const Point& a = pts[i++ % pts.size()];
    benchmark::DoNotOptimize(nearest_node(roads(), a.lat, a.lon));
  }
}

void snapping_scan(benchmark::State& st, const DataSet& ds) {
  install(ds);
  auto pts = points(4096, 2);
  std::size_t i = 0;
  for (auto _ : st) {
    const Point& a = pts[i++ % pts.size()];
    benchmark::DoNotOptimize(nearest_node_scan(roads().nodes, a.lat, a.lon));
  }
}

// Building the landmark index from the installed data set's nodes and adjacency
// (what load_roads adds to start-up), and the memory it holds: wall time,
// and the CPU time of all the threads that build it.
void preprocessing(benchmark::State& st, const DataSet& ds) {
  if (&ds == &EXTRACT && !bench_roads()) return st.SkipWithError("CORVANTIS_BENCH_ROADS names no roads.json");
  install(ds);
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto idx = LandmarkIndex::build(roads().nodes, roads().adj);
    bytes = idx->memory_bytes();
    benchmark::DoNotOptimize(idx);
  }
  std::size_t arcs = 0;
  for (const auto& list : roads().adj) arcs += list.size();
  st.counters["index_MB"] = static_cast<double>(bytes) / 1e6;
  st.counters["nodes"] = static_cast<double>(roads().nodes.size());
  st.counters["edges"] = static_cast<double>(arcs / 2);
}

void BM_RouteTown(benchmark::State& st) {  // many calls in one loop, as before
  install(TOWN_PLAIN);
  auto pts = points(2048, 1);
  std::size_t i = 0;
  for (auto _ : st) {
    const Point& a = pts[i % pts.size()];
    const Point& b = pts[(i * 7 + 3) % pts.size()];
    benchmark::DoNotOptimize(route(roads(), a.lat, a.lon, b.lat, b.lon));
    ++i;
  }
}

}  // namespace

BENCHMARK(BM_RouteTown)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(route_vs_plain, town, TOWN_PLAIN, 2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(snapping, town, TOWN_PLAIN)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(snapping_scan, town, TOWN_PLAIN)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(route_vs_plain, town_indexed, TOWN_INDEXED, 2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(preprocessing, town, TOWN_INDEXED)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(route_vs_plain, extract, EXTRACT, 1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(snapping, extract, EXTRACT)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(preprocessing, extract, EXTRACT)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(route_vs_plain, grid_1m, GRID, 100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(snapping, grid_1m, GRID)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(snapping_scan, grid_1m, GRID)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(preprocessing, grid_1m, GRID)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(route_vs_plain, grid_1m_regular, GRID_REGULAR, 100)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
