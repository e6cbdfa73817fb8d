// The listening socket and the connections: one thread per connection, each
// carrying any number of requests (HTTP/1.1 persistent connections).
#pragma once

#include <memory>

namespace cv::http {

class Listener {
 public:
  // Binds all IPv4 interfaces at the port with address reuse and listens;
  // throws std::runtime_error when the port cannot be taken.
  explicit Listener(int port);
  ~Listener();
  // Accepts connections until the process ends.
  [[noreturn]] void serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::http
