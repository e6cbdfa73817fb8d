// A bound on password hash computations running at once. Each one costs tens
// of milliseconds of a core (200,000 rounds); without a bound, a flood of
// sign-ins takes every core and every other route waits behind it. With it,
// a flood slows only the sign-ins: callers beyond the bound wait for a free
// slot, blocked rather than spinning.
#pragma once

#include "metrics/metrics.h"

#include <semaphore>

namespace cv::accounts {

class HashGate {
 public:
  // At most `slots` computations at once (at least one).
  explicit HashGate(unsigned slots);
  HashGate(const HashGate&) = delete;
  HashGate& operator=(const HashGate&) = delete;

  // The slots for a machine with `cores` cores (0 when unknown): half of
  // them, at least one. Sign-ins at full tilt then leave at least half of
  // the machine to every other route, and still use the other half.
  static unsigned slots_for(unsigned cores);

  // Runs fn in a slot, waiting for one first; gives fn's result.
  template <class Fn>
  auto run(Fn&& fn) {
    waiting_.add();
    free_.acquire();
    waiting_.sub();
    running_.add();
    Release release{free_, running_};
    return fn();
  }

  // Computations waiting for a slot and running now.
  std::int64_t waiting() const { return waiting_.value(); }
  std::int64_t running() const { return running_.value(); }

 private:
  struct Release {
    std::counting_semaphore<>& slots;
    metrics::Gauge& running;
    ~Release() {
      running.sub();
      slots.release();
    }
  };
  std::counting_semaphore<> free_;
  metrics::Gauge waiting_;
  metrics::Gauge running_;
};

}  // namespace cv::accounts
