// What the frame counts for the metrics: connections open, connections and
// requests refused by the frame itself (by reason), and per route of the
// table the requests answered by status and their durations. Routes are
// named by their pattern ("/api/trip/{id}"), never by a request's own path,
// so no label carries an id. Every count is a relaxed atomic: the request
// path takes no lock. Requests are counted per lane (an I/O thread's
// number, modulo LANES), so that threads answering the same route at once
// do not share counters; the exposition adds the lanes up.
#pragma once

#include "http/routes.h"
#include "metrics/exposition.h"
#include "metrics/metrics.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv::http {

// Why the frame refused a request or a connection (see limits.h).
enum class RefusalKind {
  HeaderTooLarge,  // 431
  BodyTooLarge,    // 413
  BuffersFull,     // 503: the input buffers' budget is spent
  NotImplemented,  // 501: a transfer coding or a method other than GET and POST
  BadRequest,      // 400: a header block that does not parse, a bad Content-Length
  AcceptFailed,    // a connection that could not be taken (out of descriptors)
};
inline constexpr std::size_t REFUSAL_KINDS = 6;

// The pattern that names a route in metrics and the access log: the fixed
// part, then "{id}", "{id}/{action}", "{file}" or "{token}"; the "*" of an
// IdThen path as "{id}".
std::string route_pattern(const Route& r);

class FrameMetrics {
 public:
  // Counts per route of `routes` (whose storage outlives this object), and
  // for requests that matched no route. With count_requests false only
  // connections and refusals are counted and requests cost nothing.
  FrameMetrics(std::span<const Route> routes, bool count_requests);
  FrameMetrics(const FrameMetrics&) = delete;
  FrameMetrics& operator=(const FrameMetrics&) = delete;

  bool counts_requests() const { return count_requests_; }
  static constexpr std::size_t LANES = 4;

  // A request answered through the route table, counted in the caller's
  // lane: `route` null when none matched.
  void answered(std::size_t lane, const Route* route, std::string_view method, int status,
                std::chrono::nanoseconds took);
  // The pattern of a route of the table, empty for null (also when requests
  // are not counted: the access log names routes by it).
  std::string_view pattern_of(const Route* route) const;

  void opened() { open_.add(); }
  void closed() { open_.sub(); }
  std::int64_t open_connections() const { return open_.value(); }
  void refused(RefusalKind why) { refused_[static_cast<std::size_t>(why)].add(); }
  // The frame's refusals by the status it answered.
  void refused_with(int status);

  // The frame's families.
  void write(metrics::Exposition& out) const;

 private:
  static constexpr int FIRST_STATUS = 100;
  static constexpr int STATUSES = 500;  // 100 to 599
  // One route's counts in one lane.
  struct Counts {
    std::unique_ptr<metrics::Counter[]> by_status = std::make_unique<metrics::Counter[]>(STATUSES);
    metrics::Histogram durations;
  };
  struct PerRoute {
    std::string pattern;
    std::string method;
    std::array<Counts, LANES> lanes;
  };
  std::size_t index_of(const Route* route, std::string_view method) const;

  const std::span<const Route> routes_;
  const bool count_requests_;
  // One per route, then two for the requests no route matched (GET, POST),
  // whose route label is "unmatched".
  std::vector<std::unique_ptr<PerRoute>> rows_;
  metrics::Gauge open_;
  std::array<metrics::Counter, REFUSAL_KINDS> refused_;
};

}  // namespace cv::http
