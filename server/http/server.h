// The listening socket and the threads that serve it: one I/O thread per
// core, each running the coroutines of its share of the connections; a
// worker pool (two threads per core) for the requests the routing places
// there, and a pool of hashers (one per core) for those that hash a
// password, so that neither a waiting write nor a slow sign-in holds up
// another connection.
#pragma once

#include "http/limits.h"
#include "http/routes.h"

#include <memory>

namespace cv::http {

class Listener {
 public:
  // Binds all IPv4 interfaces at the port with address reuse and listens;
  // throws std::runtime_error when the port cannot be taken. Every request
  // is answered from the routing.
  Listener(int port, const Limits& limits, Routing routing);
  ~Listener();
  // Accepts and serves connections until the process ends.
  [[noreturn]] void serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::http
