#include "latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace cv::city {

// Values below SUB have a bucket each; above, a power of two is split into
// SUB buckets by the SUB_BITS bits after the leading one.
int LatencyHistogram::bucket_of(std::uint64_t v) {
  if (v < SUB) return static_cast<int>(v);
  const int top = 63 - std::countl_zero(v);  // index of the leading bit, >= SUB_BITS
  const int shift = top - SUB_BITS;
  const int sub = static_cast<int>((v >> shift) & (SUB - 1));
  return std::min(BUCKETS - 1, (shift + 1) * SUB + sub);
}

std::uint64_t LatencyHistogram::upper_edge(int bucket) {
  if (bucket < SUB) return static_cast<std::uint64_t>(bucket);
  const int shift = bucket / SUB - 1;
  const std::uint64_t sub = static_cast<std::uint64_t>(bucket % SUB);
  return ((static_cast<std::uint64_t>(SUB) + sub + 1) << shift) - 1;
}

void LatencyHistogram::add(std::int64_t micros) {
  const std::uint64_t v = micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
  buckets_[static_cast<std::size_t>(bucket_of(v))] += 1;
  count_ += 1;
  max_ = std::max<std::int64_t>(max_, static_cast<std::int64_t>(v));
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
  for (std::size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  max_ = std::max(max_, other.max_);
}

std::int64_t LatencyHistogram::quantile_micros(double q) const {
  if (count_ == 0) return 0;
  q = std::clamp(q, 0.0, 1.0);
  const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_))));
  std::uint64_t seen = 0;
  for (int b = 0; b < BUCKETS; ++b) {
    seen += buckets_[static_cast<std::size_t>(b)];
    if (seen >= rank) return std::min<std::int64_t>(static_cast<std::int64_t>(upper_edge(b)), max_);
  }
  return max_;
}

}  // namespace cv::city
