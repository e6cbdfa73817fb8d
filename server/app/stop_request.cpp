/*
 * Counts stop requests under a mutex so that wait() can sleep on a condition variable until the
 * first request arrives.
 */
#include "app/stop_request.h"

#include "app/command_line.h"

#include <cstdlib>
#include <iostream>

namespace cv::app {

void StopRequest::request(const char* why) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (++requests_ == 1) why_ = why;
    else {
      std::cerr << "corvantis-server: " << why << " again: stopping at once" << std::endl;
      // std::_Exit skips atexit handlers and static destructors.
      std::_Exit(EXIT_FAILED);
    }
  }
  asked_.notify_all();
}

std::string StopRequest::wait() {
  std::unique_lock<std::mutex> hold(mu_);
  asked_.wait(hold, [this] { return requests_ > 0; });
  return why_;
}

}  // namespace cv::app
