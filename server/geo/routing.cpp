// The haversine distance, snapping and Dijkstra's shortest routes.
#include "geo/routing.h"

#include "geo/node_index.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv::geo {
namespace {

constexpr double EARTH_R = 6371000.0;
constexpr double DEG = 3.14159265358979323846 / 180.0;  // as math.radians multiplies
constexpr double UNSET = 1e18;

// The math functions fail where Python's math module raises "math domain
// error" (an infinite argument of sin/cos, a root of a negative number, an
// arcsine beyond 1), so a position that is no place on Earth fails the
// request or the step that measures it instead of giving a silent NaN.
[[noreturn]] void domain() { throw std::domain_error("math domain error"); }
double m_sin(double x) {
  if (std::isinf(x)) domain();
  return std::sin(x);
}
double m_cos(double x) {
  if (std::isinf(x)) domain();
  return std::cos(x);
}

const Point& node_at(const Roads& r, std::int64_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= r.nodes.size())
    throw std::out_of_range("road data: node index " + std::to_string(i) + " is not in \"nodes\"");
  return r.nodes[static_cast<std::size_t>(i)];
}

// Search state reused between calls; only the touched entries are reset, so
// a route on a large graph does not clear the whole graph.
struct Scratch {
  std::vector<double> dist;
  std::vector<std::int64_t> pred;
  std::vector<unsigned char> settled;
  std::vector<std::int64_t> touched;
  void prepare(std::size_t n) {
    for (auto i : touched) {
      dist[static_cast<std::size_t>(i)] = UNSET;
      pred[static_cast<std::size_t>(i)] = -1;
      settled[static_cast<std::size_t>(i)] = 0;
    }
    touched.clear();
    if (dist.size() < n) {
      dist.resize(n, UNSET);
      pred.resize(n, -1);
      settled.resize(n, 0);
    }
  }
  void touch(std::int64_t i) { touched.push_back(i); }
};

// Idle search states, lent to one search at a time. A pool rather than one
// state per thread: the Windows build runs the destructors of thread-local
// objects after the thread's storage for them is gone, and connection
// threads end all the time.
class ScratchPool {
 public:
  std::unique_ptr<Scratch> take() {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.empty()) return std::make_unique<Scratch>();
    auto s = std::move(idle_.back());
    idle_.pop_back();
    return s;
  }
  void give(std::unique_ptr<Scratch> s) {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.size() < kKept) idle_.push_back(std::move(s));
  }

 private:
  static constexpr std::size_t kKept = 8;  // more searches at once than this are rare
  std::mutex mu_;
  std::vector<std::unique_ptr<Scratch>> idle_;
};

ScratchPool& scratch_pool() {
  static ScratchPool pool;
  return pool;
}

// A search state for the length of one search.
struct ScratchLease {
  std::unique_ptr<Scratch> s = scratch_pool().take();
  ~ScratchLease() { scratch_pool().give(std::move(s)); }
  Scratch& operator*() { return *s; }
};

}  // namespace

double hav(Point a, Point b) {
  double p1 = a.lat * DEG, p2 = b.lat * DEG;
  double dp = (b.lat - a.lat) * DEG, dl = (b.lon - a.lon) * DEG;
  double s1 = m_sin(dp / 2), s2 = m_sin(dl / 2);
  double h = s1 * s1 + m_cos(p1) * m_cos(p2) * (s2 * s2);
  if (h < 0) domain();
  double r = std::sqrt(h);
  if (r > 1) domain();
  return 2 * EARTH_R * std::asin(r);
}

std::int64_t nearest_node(double lat, double lon) { return node_index().nearest(lat, lon); }

std::pair<std::vector<Point>, double> route(double lat1, double lon1, double lat2, double lon2) {
  const Roads& r = roads();
  std::int64_t s = nearest_node(lat1, lon1);
  std::int64_t t = nearest_node(lat2, lon2);
  if (s < 0 || t < 0) throw std::domain_error("no road node near the point");

  ScratchLease lease;
  Scratch& sc = *lease;
  const std::size_t n = std::max(r.adj.size(), r.nodes.size());
  sc.prepare(n);
  auto& dist = sc.dist;
  auto& pred = sc.pred;
  auto& settled = sc.settled;

  using Entry = std::pair<double, std::int64_t>;  // (distance, node): equal distances by node index
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> pq;
  dist[static_cast<std::size_t>(s)] = 0.0;
  sc.touch(s);
  pq.emplace(0.0, s);
  while (!pq.empty()) {
    auto [d, u] = pq.top();
    pq.pop();
    auto ui = static_cast<std::size_t>(u);
    if (settled[ui]) continue;
    settled[ui] = 1;
    if (u == t) break;
    if (ui >= r.adj.size()) continue;
    for (const auto& [v, w] : r.adj[ui]) {
      double nd = d + w;
      auto vi = static_cast<std::size_t>(v);
      if (nd < dist[vi]) {
        if (dist[vi] == UNSET && pred[vi] < 0) sc.touch(v);
        dist[vi] = nd;
        pred[vi] = u;
        pq.emplace(nd, v);
      }
    }
  }

  auto ti = static_cast<std::size_t>(t);
  if (dist[ti] >= UNSET) {
    Point a{lat1, lon1}, b{lat2, lon2};
    return {{a, b}, hav(a, b)};
  }
  std::vector<std::int64_t> path;
  for (std::int64_t v = t;; v = pred[static_cast<std::size_t>(v)]) {
    path.push_back(v);
    if (v == s) break;
  }
  std::vector<Point> pts;
  pts.reserve(path.size());
  for (auto it = path.rbegin(); it != path.rend(); ++it) pts.push_back(node_at(r, *it));
  pts.front() = Point{lat1, lon1};
  pts.back() = Point{lat2, lon2};
  return {std::move(pts), dist[ti]};
}

double path_length(const std::vector<Point>& coords) {
  double total = 0;
  for (std::size_t i = 0; i + 1 < coords.size(); ++i) total += hav(coords[i], coords[i + 1]);
  return total;
}

}  // namespace cv::geo
