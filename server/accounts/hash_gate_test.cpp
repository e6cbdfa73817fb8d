/*
 * Drives a HashGate from many threads to check its bound on concurrent calls, and checks that a
 * throwing call still frees its slot.
 */
#include "accounts/hash_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace cv::accounts {
namespace {

TEST(HashGate, NeverMoreThanItsSlotsAtOnce) {
  HashGate gate(2);
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> callers;
  // 8 threads each make 50 calls through 2 slots, 400 calls in all.
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        int r = gate.run([&] {
          int now = ++inside;
          int seen = most.load();
          // Raises most to now only when now is higher; a failed exchange reloads seen and tries
          // again.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          volatile unsigned spin = 0;  // a little work, so callers overlap
          for (int k = 0; k < 20000; ++k) spin = spin + 1;
          --inside;
          return 1;
        });
        done += r;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(done.load(), 8 * 50);
  EXPECT_GE(most.load(), 1);
  // A value of most above 2 would mean more than two calls were inside fn at the same time.
  EXPECT_LE(most.load(), 2);
}

TEST(HashGate, AFailureFreesItsSlot) {
  HashGate gate(1);
  // The Release guard's destructor runs during unwinding and gives back the only slot.
  EXPECT_THROW(gate.run([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(gate.run([] { return 5; }), 5);  // would wait for ever if the slot were lost
}

}  // namespace
}  // namespace cv::accounts
