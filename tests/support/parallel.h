// Runs fn(0) ... fn(n - 1) on n threads released at the same moment, and
// waits for all of them: for races between requests. A worker that throws
// (a request with no answer at all) fails the test, not the process.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <latch>
#include <thread>
#include <vector>

namespace cv::test {

template <class Fn>
void in_parallel(int n, Fn fn) {
  std::latch start(n);
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i)
    ts.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        fn(i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "worker " << i << ": " << e.what();
      }
    });
  for (auto& t : ts) t.join();
}

// fn(0) and fn(1) at the same moment.
template <class Fn>
void at_once(Fn fn) {
  in_parallel(2, fn);
}

}  // namespace cv::test
