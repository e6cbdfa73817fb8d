// A simulated dispatch console, signed in as the administrator. Every 1.5 s
// it polls as the page does, each step after the one before succeeded: the
// overview, the positions feed, the safety list, the food orders. It works
// the restaurant side of the food orders (accept, then mark ready) for its
// share of the orders: with several consoles, order ids are dealt out among
// them so that two never press the same button.
#pragma once

#include "app_json.h"
#include "http_pool.h"
#include "world.h"

#include <deque>

namespace cv::city {

class ConsoleApp {
 public:
  ConsoleApp(World& w, std::string admin_token, int index, int count, Clock::duration open_after);

  asio::awaitable<void> run();
  void close() { http_.close(); }

 private:
  asio::awaitable<void> tick();
  asio::awaitable<void> food_step(std::int64_t order, std::string step);

  World& w_;
  std::string token_;
  int index_;
  int count_;
  Clock::duration open_after_;
  HttpPool http_;
  bool in_tick_ = false;
  std::deque<std::int64_t> pressed_;  // recent orders whose button was pressed, times two steps
};

}  // namespace cv::city
