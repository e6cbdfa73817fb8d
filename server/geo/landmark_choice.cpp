// The landmark index's connected parts, its landmarks and their distances.
#include "geo/landmarks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace cv::geo {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

struct Task {
  std::uint32_t landmark;
  std::uint32_t column;
  std::uint32_t part;
};

// Rim selection: around the centre of the part's box, one landmark per
// equal angle sector, the member farthest from the centre in it (a sector
// without members takes an evenly spaced member instead). Unlike choosing
// each landmark farthest from those before, it needs no search, so the
// searches from all landmarks can run at once.
std::vector<std::uint32_t> rim_landmarks(const std::uint32_t* begin, const std::uint32_t* end,
                                         const std::vector<Point>& at) {
  constexpr std::size_t K = LandmarkIndex::LANDMARKS;
  const double inf = std::numeric_limits<double>::infinity();
  double lat0 = inf, lat1 = -inf, lon0 = inf, lon1 = -inf;
  for (const auto* v = begin; v != end; ++v)
    if (std::isfinite(at[*v].lat) && std::isfinite(at[*v].lon))
      lat0 = std::min(lat0, at[*v].lat), lat1 = std::max(lat1, at[*v].lat), lon0 = std::min(lon0, at[*v].lon),
      lon1 = std::max(lon1, at[*v].lon);
  const double clat = (lat0 + lat1) / 2, clon = (lon0 + lon1) / 2;
  const double kx = std::cos(clat * PI / 180);  // a degree of longitude, in degrees of latitude
  std::vector<std::uint32_t> chosen(K, NONE);
  std::vector<double> reach(K, -1);
  for (const auto* v = begin; v != end; ++v) {
    if (!std::isfinite(at[*v].lat) || !std::isfinite(at[*v].lon)) continue;
    double dy = at[*v].lat - clat, dx = (at[*v].lon - clon) * kx;
    auto sector = std::min(static_cast<std::size_t>((std::atan2(dy, dx) + PI) / (2 * PI) * K), K - 1);
    double r2 = dx * dx + dy * dy;
    if (r2 > reach[sector]) reach[sector] = r2, chosen[sector] = *v;
  }
  const auto size = static_cast<std::size_t>(end - begin);
  for (std::size_t k = 0; k < K; ++k)
    if (chosen[k] == NONE) chosen[k] = begin[k * size / K];
  return chosen;
}

}  // namespace

void LandmarkIndex::choose_landmarks(const std::vector<Point>& nodes) {
  const std::size_t n = node_count();
  constexpr std::size_t K = LANDMARKS;

  // Connected parts, numbered in the order of their lowest node; then the
  // members of every part in ascending order, parts one after another.
  part_.assign(n, NONE);
  std::vector<std::uint32_t> members(n);
  std::vector<std::size_t> part_begin{0};
  {
    std::vector<std::uint32_t> queue;
    for (std::size_t root = 0; root < n; ++root) {
      if (part_[root] != NONE) continue;
      auto id = static_cast<std::uint32_t>(part_begin.size() - 1);
      part_[root] = id;
      queue.assign(1, static_cast<std::uint32_t>(root));
      for (std::size_t i = 0; i < queue.size(); ++i)
        for (std::uint32_t a = offsets_[queue[i]]; a < offsets_[queue[i] + 1]; ++a)
          if (part_[arcs_[a].head] == NONE) {
            part_[arcs_[a].head] = id;
            queue.push_back(arcs_[a].head);
          }
      part_begin.push_back(part_begin.back() + queue.size());
    }
    std::vector<std::size_t> fill(part_begin.begin(), part_begin.end() - 1);
    for (std::size_t v = 0; v < n; ++v) members[fill[part_[v]]++] = static_cast<std::uint32_t>(v);
  }

  // Positions by internal number, then the landmarks of every part of two
  // or more nodes (a lone node's bounds stay 0).
  std::vector<Point> at(n);
  for (std::size_t v = 0; v < n; ++v) at[v] = nodes[original_[v]];
  std::vector<Task> tasks;
  for (std::size_t p = 0; p + 1 < part_begin.size(); ++p) {
    if (part_begin[p + 1] - part_begin[p] < 2) continue;
    auto chosen = rim_landmarks(members.data() + part_begin[p], members.data() + part_begin[p + 1], at);
    for (std::uint32_t k = 0; k < K; ++k) tasks.push_back(Task{chosen[k], k, static_cast<std::uint32_t>(p)});
  }
  table_.assign(n * K, 0.0f);

  // One-to-all Dijkstra from each landmark, on all cores; each then writes
  // its own column of the table, in node order.
  std::atomic<std::size_t> next{0};
  auto worker = [&](double& longest) {
    std::vector<double> dist(n, UNREACHED);
    using Entry = std::pair<double, std::uint32_t>;
    std::vector<Entry> heap;
    for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
      const Task task = tasks[i];
      dist[task.landmark] = 0;
      heap.assign(1, Entry{0.0, task.landmark});
      while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<Entry>());
        auto [d, u] = heap.back();
        heap.pop_back();
        if (d > dist[u]) continue;
        for (std::uint32_t a = offsets_[u]; a < offsets_[u + 1]; ++a) {
          double nd = d + arcs_[a].metres;
          if (nd < dist[arcs_[a].head]) {
            dist[arcs_[a].head] = nd;
            heap.emplace_back(nd, arcs_[a].head);
            std::push_heap(heap.begin(), heap.end(), std::greater<Entry>());
            __builtin_prefetch(arcs_.data() + offsets_[arcs_[a].head]);  // its arcs, read when it leaves the heap
          }
        }
      }
      for (std::size_t m = part_begin[task.part]; m < part_begin[task.part + 1]; ++m) {
        std::uint32_t v = members[m];
        table_[task.column * n + v] = static_cast<float>(dist[v]);
        longest = std::max(longest, dist[v]);
        dist[v] = UNREACHED;
      }
    }
  };
  // Workers take searches until none is left, so the work gets done even
  // when fewer threads than asked for could be started.
  const std::size_t threads = std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), std::max<std::size_t>(1, tasks.size()), 16});
  std::vector<double> longest(threads, 0.0);
  std::vector<std::exception_ptr> failed(threads);
  auto run = [&](std::size_t w) {
    try {
      worker(longest[w]);
    } catch (...) {
      failed[w] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t w = 1; w < threads; ++w) {
    try {
      pool.emplace_back(run, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  run(0);
  for (auto& t : pool) t.join();
  for (const auto& f : failed)
    if (f) std::rethrow_exception(f);

  // The slack covers, with a factor of two to spare: the rounding of each
  // landmark distance as a running sum of up to n lengths (n * 2^-53 of it)
  // and to a float (2^-24), of the float difference and the subtraction of
  // the slack itself, and the rounding of the search's own running sums
  // along the rest of the path (n * 2^-53 of a distance of at most twice
  // the longest landmark distance).
  double most = *std::max_element(longest.begin(), longest.end());
  double slack = most * (8 * std::ldexp(1.0, -24) + 8 * static_cast<double>(n) * std::ldexp(1.0, -53));
  slack_ = static_cast<float>(slack);
  if (static_cast<double>(slack_) < slack) slack_ = std::nextafter(slack_, std::numeric_limits<float>::infinity());
}

}  // namespace cv::geo
