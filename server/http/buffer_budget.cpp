/*
 * Grants shares of a fixed byte total: take reserves with a compare-and-swap retry loop, and a
 * claim's resize takes or gives back only the difference.
 */
#include "http/buffer_budget.h"

namespace cv::http {

bool BufferBudget::take(std::uint64_t n, std::uint64_t keep_free) {
  std::uint64_t now = used_.load(std::memory_order_relaxed);
  do {
    // Ordered so no subtraction underflows; e.g. total 100, keep_free 10, n 30 fails once used
    // exceeds 60.
    if (keep_free > total_ || n > total_ - keep_free || now > total_ - keep_free - n) return false;
  } while (!used_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  return true;
}

bool BudgetClaim::resize(std::uint64_t n, std::uint64_t keep_free) {
  if (n > held_) {
    if (!budget_.take(n - held_, keep_free)) return false;
  } else {
    budget_.give(held_ - n);
  }
  held_ = n;
  return true;
}

}  // namespace cv::http
