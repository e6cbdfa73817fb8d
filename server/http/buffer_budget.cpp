#include "http/buffer_budget.h"

namespace cv::http {

bool BufferBudget::take(std::uint64_t n) {
  std::uint64_t now = used_.load(std::memory_order_relaxed);
  do {
    if (n > total_ || now > total_ - n) return false;
  } while (!used_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  return true;
}

bool BudgetClaim::resize(std::uint64_t n) {
  if (n > held_) {
    if (!budget_.take(n - held_)) return false;
  } else {
    budget_.give(held_ - n);
  }
  held_ = n;
  return true;
}

}  // namespace cv::http
