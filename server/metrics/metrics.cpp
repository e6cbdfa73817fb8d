/*
 * Implements the lock-free histogram. The constructor turns the bounds in seconds into whole
 * nanoseconds, and observe picks a bucket by linear search over those nanosecond bounds. snapshot
 * turns the per-bucket counts into running totals for the exposition, and Snapshot::add merges
 * snapshots taken from histograms with the same bounds.
 */
#include "metrics/metrics.h"

namespace cv::metrics {

Histogram::Histogram(std::span<const double> bounds_seconds)
    : bounds_(bounds_seconds.begin(), bounds_seconds.end()),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_seconds.size() + 1)) {
  // Adding 0.5 before truncating rounds to the nearest nanosecond, so a bound whose product lands
  // a hair below a whole number still gives that number (0.0005 gives 500000).
  for (double b : bounds_) bound_ns_.push_back(static_cast<std::int64_t>(b * 1e9 + 0.5));
}

void Histogram::observe(std::chrono::nanoseconds d) {
  // A negative duration counts as zero, so it lands in the first bucket.
  const std::int64_t ns = d.count() < 0 ? 0 : d.count();
  std::size_t i = 0;
  while (i < bound_ns_.size() && ns > bound_ns_[i]) ++i;
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::snapshot() const {
  Snapshot s;
  s.bounds = bounds_;
  std::uint64_t running = 0;
  // Running totals: counts 2,2,2 become buckets 2,4,6.
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    s.buckets.push_back(running);
  }
  s.sum_seconds = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

void Histogram::Snapshot::add(const Snapshot& other) {
  if (buckets.empty()) {
    *this = other;
    return;
  }
  // Sums only up to the shorter bucket list.
  for (std::size_t i = 0; i < buckets.size() && i < other.buckets.size(); ++i) buckets[i] += other.buckets[i];
  sum_seconds += other.sum_seconds;
}

}  // namespace cv::metrics
