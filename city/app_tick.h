// The polling loop that every app runs, as the pages' setInterval does.
#pragma once

#include "world.h"

namespace cv::city {

// Marks a poll as running for its whole scope, also when it throws.
class TickGuard {
 public:
  explicit TickGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TickGuard() { flag_ = false; }
  TickGuard(const TickGuard&) = delete;
  TickGuard& operator=(const TickGuard&) = delete;

 private:
  bool& flag_;
};

// Starts tick() every interval_ms of the apps' clock until the world stops.
// A tick that is due while the previous one still runs is skipped and
// counted as late: the app falls behind instead of piling polls up.
template <class MakeTick>
asio::awaitable<void> poll_every(World& w, double interval_ms, const bool& in_tick, MakeTick tick) {
  auto next = Clock::now();
  const auto interval = w.city(interval_ms);
  while (!w.stopping) {
    next += interval;
    if (next < Clock::now() - interval) next = Clock::now();  // after a stall, no burst of catch-up ticks
    if (!co_await w.pause(next - Clock::now())) break;
    if (in_tick) {
      w.tallies.late_ticks += 1;
      continue;
    }
    spawn(w, tick());
  }
}

}  // namespace cv::city
