// A stop asked for by the operating system (a signal, the console closing):
// the first request wakes the thread that waits for it; a second one while
// the stop is under way ends the process at once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

namespace cv::app {

class StopRequest {
 public:
  // From any thread; `why` names the signal. The second call ends the
  // process with status 1 after one line on standard error.
  void request(const char* why);
  // Blocks until the first request; gives its `why`.
  std::string wait();

 private:
  std::mutex mu_;
  std::condition_variable asked_;
  int requests_ = 0;
  std::string why_;
};

}  // namespace cv::app
