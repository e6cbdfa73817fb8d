// What every request of the run did, per route: latencies, answers by
// status, and whether a refusal was one that the city's own timing makes
// possible (a trip cancelled while its driver accepts, say) or a fault.
#pragma once

#include "latency_histogram.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace cv::city {

// The route of a request as the report names it: method, path with every
// numeric segment as {id}, and the names of the query parameters.
// ("GET", "/api/trip/17") gives "GET /api/trip/{id}";
// ("GET", "/api/positions?box=1,2,3,4") gives "GET /api/positions?box".
std::string route_key(std::string_view method, std::string_view target);

// How an answer counts.
enum class Outcome {
  Ok,        // 2xx
  Refused,   // a 4xx whose code the caller named as a possible race
  Failed,    // any other status, or no answer at all (status 0)
};

struct RouteRecord {
  LatencyHistogram latency;               // answered requests only
  std::map<int, std::uint64_t> statuses;  // non-2xx answers; 0 = no answer
  std::uint64_t refused = 0;
  std::uint64_t failed = 0;
};

// One thread's requests: only that thread records. The three totals may be
// read from any thread while it runs (the status line); the routes only
// once the thread has ended.
class RouteStats {
 public:
  void record(const std::string& key, std::int64_t micros, int status, Outcome outcome);
  // Adds another thread's requests: its latency samples join these, so the
  // percentiles are those of every request together.
  void merge(const RouteStats& other);

  const std::map<std::string, RouteRecord>& routes() const { return routes_; }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  std::uint64_t failed() const { return failed_.load(std::memory_order_relaxed); }
  std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  std::map<std::string, RouteRecord> routes_;
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace cv::city
