// Routing costs (Google Benchmark): route and nearest_node on the town's road
// graph, and on a generated 500 x 500 grid (250,000 nodes, ~500,000 edges)
// to show how they grow; the linear scan beside the index for comparison.
#include "geo/node_index.h"
#include "geo/roads.h"
#include "geo/routing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace cv::geo;

const std::string ROADS = std::string(CORVANTIS_PLATFORM_DIR) + "/data/roads.json";

void use_town() {
  static Roads town = load_roads(ROADS);
  static bool loaded = false;
  if (!loaded || roads().nodes.size() != town.nodes.size()) {
    set_roads(town);
    rebuild_node_index();
    loaded = true;
  }
}

Roads make_grid(int n) {
  Roads r;
  const double step = 0.0002;  // about 22 m of latitude
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r.nodes.push_back({39.0 + i * step, -77.3 + j * step});
  r.adj.resize(r.nodes.size());
  auto id = [n](int i, int j) { return static_cast<std::int64_t>(i) * n + j; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (j + 1 < n) {
        double d = hav(r.nodes[id(i, j)], r.nodes[id(i, j + 1)]);
        r.adj[id(i, j)].emplace_back(id(i, j + 1), d);
        r.adj[id(i, j + 1)].emplace_back(id(i, j), d);
      }
      if (i + 1 < n) {
        double d = hav(r.nodes[id(i, j)], r.nodes[id(i + 1, j)]);
        r.adj[id(i, j)].emplace_back(id(i + 1, j), d);
        r.adj[id(i + 1, j)].emplace_back(id(i, j), d);
      }
    }
  return r;
}

void use_grid() {
  static Roads grid = make_grid(500);
  if (roads().nodes.size() != grid.nodes.size()) {
    set_roads(grid);
    rebuild_node_index();
  }
}

// Random request points inside the data set's box.
std::vector<Point> points(int n, unsigned seed) {
  const auto& ns = roads().nodes;
  double lo_lat = 1e9, hi_lat = -1e9, lo_lon = 1e9, hi_lon = -1e9;
  for (const auto& p : ns) {
    lo_lat = std::min(lo_lat, p.lat), hi_lat = std::max(hi_lat, p.lat);
    lo_lon = std::min(lo_lon, p.lon), hi_lon = std::max(hi_lon, p.lon);
  }
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> la(lo_lat, hi_lat), lo(lo_lon, hi_lon);
  std::vector<Point> out;
  for (int i = 0; i < n; ++i) out.push_back({la(rng), lo(rng)});
  return out;
}

void run_route(benchmark::State& st) {
  auto pts = points(2048, 1);
  std::size_t i = 0;
  for (auto _ : st) {
    const Point& a = pts[i % pts.size()];
    const Point& b = pts[(i * 7 + 3) % pts.size()];
    benchmark::DoNotOptimize(route(a.lat, a.lon, b.lat, b.lon));
    ++i;
  }
}

// Each call timed by itself: the median, 90th percentile and worst call of
// routes between random points (2,000 on the town, 100 on the grid), as counters (microseconds).
void run_route_distribution(benchmark::State& st, std::size_t calls) {
  auto pts = points(2048, 5);
  std::vector<double> us;
  for (auto _ : st) {
    us.clear();
    for (std::size_t i = 0; i < calls; ++i) {
      const Point& a = pts[i % pts.size()];
      const Point& b = pts[(i * 7 + 3) % pts.size()];
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(route(a.lat, a.lon, b.lat, b.lon));
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(us.begin(), us.end());
  st.counters["median_us"] = us[us.size() / 2];
  st.counters["p90_us"] = us[us.size() * 9 / 10];
  st.counters["max_us"] = us.back();
}

void run_nearest(benchmark::State& st) {
  auto pts = points(4096, 2);
  std::size_t i = 0;
  for (auto _ : st) {
    const Point& a = pts[i++ % pts.size()];
    benchmark::DoNotOptimize(nearest_node(a.lat, a.lon));
  }
}

void run_scan(benchmark::State& st) {
  auto pts = points(4096, 2);
  std::size_t i = 0;
  for (auto _ : st) {
    const Point& a = pts[i++ % pts.size()];
    benchmark::DoNotOptimize(nearest_node_scan(roads().nodes, a.lat, a.lon));
  }
}

void BM_RouteTown(benchmark::State& st) { use_town(); run_route(st); }
void BM_RouteTownPerCall(benchmark::State& st) { use_town(); run_route_distribution(st, 2000); }
void BM_RouteGrid250kPerCall(benchmark::State& st) { use_grid(); run_route_distribution(st, 100); }
void BM_NearestNodeTown(benchmark::State& st) { use_town(); run_nearest(st); }
void BM_NearestNodeScanTown(benchmark::State& st) { use_town(); run_scan(st); }
void BM_RouteGrid250k(benchmark::State& st) { use_grid(); run_route(st); }
void BM_NearestNodeGrid250k(benchmark::State& st) { use_grid(); run_nearest(st); }
void BM_NearestNodeScanGrid250k(benchmark::State& st) { use_grid(); run_scan(st); }

void BM_IndexBuildGrid250k(benchmark::State& st) {
  use_grid();
  for (auto _ : st) benchmark::DoNotOptimize(NodeIndex(roads().nodes));
}

BENCHMARK(BM_RouteTown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteTownPerCall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NearestNodeTown)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_NearestNodeScanTown)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RouteGrid250k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteGrid250kPerCall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NearestNodeGrid250k)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_NearestNodeScanGrid250k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexBuildGrid250k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
