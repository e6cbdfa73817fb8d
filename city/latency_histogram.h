// A latency histogram of fixed size: log-linear buckets (64 per power of two,
// so each bucket is within 1.6% of its values), from 1 microsecond to hours.
// Millions of samples cost no more memory than one.
#pragma once

#include <array>
#include <cstdint>

namespace cv::city {

class LatencyHistogram {
 public:
  // Adds one sample, in microseconds (negative counts as 0).
  void add(std::int64_t micros);
  // Adds every sample of another histogram.
  void merge(const LatencyHistogram& other);

  std::uint64_t count() const { return count_; }
  std::int64_t max_micros() const { return max_; }
  // The value below which the share q (0..1) of the samples lie: the upper
  // edge of the bucket that holds the q-th sample, never above the maximum.
  // 0 without samples.
  std::int64_t quantile_micros(double q) const;

 private:
  static constexpr int SUB_BITS = 6;
  static constexpr int SUB = 1 << SUB_BITS;
  static constexpr int BUCKETS = SUB * 40;
  static int bucket_of(std::uint64_t v);
  static std::uint64_t upper_edge(int bucket);

  std::array<std::uint32_t, BUCKETS> buckets_{};
  std::uint64_t count_ = 0;
  std::int64_t max_ = 0;
};

}  // namespace cv::city
