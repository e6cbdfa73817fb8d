// Counters, gauges and histograms that any thread updates without a lock:
// each is a handful of relaxed atomics, so that counting costs a request or a
// simulation step next to nothing. Whoever owns the counted thing owns its
// counters; the exposition (exposition.h) reads them when asked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace cv::metrics {

// Only ever goes up.
class Counter {
 public:
  void add(std::uint64_t n = 1) { n_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> n_{0};
};

// Goes up and down (things under way, things open).
class Gauge {
 public:
  void add(std::int64_t n = 1) { n_.fetch_add(n, std::memory_order_relaxed); }
  void sub(std::int64_t n = 1) { n_.fetch_sub(n, std::memory_order_relaxed); }
  std::int64_t value() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> n_{0};
};

// Upper bounds in seconds of the buckets of a latency histogram: from half a
// millisecond (a read answered from memory) to ten seconds.
inline constexpr double LATENCY_BOUNDS[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                            0.1,    0.25,  0.5,    1.0,   2.5,   5.0,  10.0};

// Durations counted into fixed buckets. Each observation adds one to the
// first bucket whose bound it does not exceed (or to the overflow bucket)
// and its nanoseconds to the sum.
class Histogram {
 public:
  explicit Histogram(std::span<const double> bounds_seconds = LATENCY_BOUNDS);
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void observe(std::chrono::nanoseconds d);

  // What the exposition needs, read without stopping the writers: the
  // buckets are read one after another, so count and sum may be a few
  // observations apart while observations go on.
  struct Snapshot {
    std::vector<double> bounds;          // seconds
    std::vector<std::uint64_t> buckets;  // cumulative, one per bound, then +Inf
    double sum_seconds = 0;
    // Adds another snapshot of a histogram with the same bounds (an empty
    // snapshot takes the other's bounds).
    void add(const Snapshot& other);
  };
  Snapshot snapshot() const;

 private:
  std::vector<double> bounds_;
  std::vector<std::int64_t> bound_ns_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // one per bound, then the overflow
  std::atomic<std::uint64_t> sum_ns_{0};
};

// Times the scope into a histogram.
class ScopedTimer {
 public:
  explicit ScopedTimer(Histogram& h) : h_(h), start_(std::chrono::steady_clock::now()) {}
  ~ScopedTimer() { h_.observe(std::chrono::steady_clock::now() - start_); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  Histogram& h_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace cv::metrics
