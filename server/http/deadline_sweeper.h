// Closes the connections of one I/O thread whose deadline has passed. One
// timer per thread looks at every connection each period instead of a timer
// per connection: moving a deadline is then a plain store, which costs
// nothing on the path of a request. Used from its I/O thread only.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <vector>

namespace cv::http {

class Deadline {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr clock::time_point never = clock::time_point::max();

  virtual ~Deadline() = default;
  clock::time_point due = never;
  // Called once the deadline has passed; the sweeper sets `due` to never
  // before the call.
  virtual void expire() = 0;
  // Called when the server stops; a watched thing that is not in the middle
  // of work closes now.
  virtual void stop_if_idle() {}

 private:
  friend class DeadlineSweeper;
  std::size_t slot_ = 0;
};

class DeadlineSweeper {
 public:
  DeadlineSweeper(boost::asio::io_context& io, std::chrono::milliseconds period);
  void add(Deadline& d);
  void remove(Deadline& d);
  // Calls stop_if_idle on everything watched now.
  void stop_idle();

 private:
  void arm();
  void sweep();

  boost::asio::steady_timer timer_;
  std::chrono::milliseconds period_;
  std::vector<Deadline*> watched_;
};

}  // namespace cv::http
