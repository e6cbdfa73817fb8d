// The memory that all connections' input buffers may hold together. Each
// connection holds a claim on it and moves the claim with its buffer.
#pragma once

#include <atomic>
#include <cstdint>

namespace cv::http {

class BufferBudget {
 public:
  explicit BufferBudget(std::uint64_t total) : total_(total) {}

  // Takes n bytes; false (taking nothing) when that would leave less than
  // keep_free bytes of the total free.
  bool take(std::uint64_t n, std::uint64_t keep_free = 0);
  void give(std::uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
  std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const std::uint64_t total_;
  std::atomic<std::uint64_t> used_{0};
};

// One connection's share of the budget, given back when it ends.
class BudgetClaim {
 public:
  explicit BudgetClaim(BufferBudget& budget) : budget_(budget) {}
  ~BudgetClaim() { budget_.give(held_); }
  BudgetClaim(const BudgetClaim&) = delete;
  BudgetClaim& operator=(const BudgetClaim&) = delete;

  // Makes the claim exactly n bytes; false (the claim unchanged) when the
  // budget cannot grant the growth and still keep keep_free bytes free.
  bool resize(std::uint64_t n, std::uint64_t keep_free = 0);
  std::uint64_t held() const { return held_; }

 private:
  BufferBudget& budget_;
  std::uint64_t held_ = 0;
};

}  // namespace cv::http
