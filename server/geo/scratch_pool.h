// Idle search states, lent to one search at a time, so that a search on a
// large graph reuses arrays sized for the graph instead of allocating them.
// A pool rather than one state per thread: the Windows build runs the
// destructors of thread-local objects after the thread's storage for them is
// gone, and connection threads end all the time.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace cv::geo {

template <class State>
class ScratchPool {
 public:
  std::unique_ptr<State> take() {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.empty()) return std::make_unique<State>();
    auto s = std::move(idle_.back());
    idle_.pop_back();
    return s;
  }
  void give(std::unique_ptr<State> s) {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.size() < KEPT) idle_.push_back(std::move(s));
  }

 private:
  static constexpr std::size_t KEPT = 8;  // more searches at once than this are rare
  std::mutex mu_;
  std::vector<std::unique_ptr<State>> idle_;
};

// A state from the pool for the length of one search.
template <class State>
class ScratchLease {
 public:
  explicit ScratchLease(ScratchPool<State>& pool) : pool_(pool), s_(pool.take()) {}
  ~ScratchLease() { pool_.give(std::move(s_)); }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  State& operator*() { return *s_; }

 private:
  ScratchPool<State>& pool_;
  std::unique_ptr<State> s_;
};

}  // namespace cv::geo
