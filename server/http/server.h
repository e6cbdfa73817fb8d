// The listening socket and the threads that serve it: one I/O thread per
// core, each running the coroutines of its share of the connections; a
// worker pool (two threads per core) for the requests the routing places
// there, and a pool of hashers (one per core) for those that hash a
// password, so that neither a waiting write nor a slow sign-in holds up
// another connection.
#pragma once

#include "http/access_log.h"
#include "http/frame_metrics.h"
#include "http/limits.h"
#include "http/routes.h"

#include <chrono>
#include <memory>

namespace cv::http {

class Listener {
 public:
  // Binds all IPv4 interfaces at the port with address reuse and listens;
  // throws std::runtime_error when the port cannot be taken. Every request
  // is answered from the routing, counted in `metrics` and logged in
  // `access_log` when given; both outlive the listener.
  Listener(int port, const Limits& limits, Routing routing, FrameMetrics& metrics, AccessLog* access_log = nullptr);
  // Not after a stop() that gave false: threads may still be running then.
  ~Listener();
  // Starts accepting and serving on threads of its own; returns at once.
  void start();
  // The graceful stop, called once from any thread but the listener's own:
  // stops accepting, closes the connections that wait between requests, lets
  // the requests under way finish and their connections close, for at most
  // `grace`, then ends the I/O threads. True when every connection finished
  // (the worker pools have ended too); false when some were still open at the
  // end of `grace`, whose requests may still run on the pools.
  bool stop(std::chrono::milliseconds grace);
  // Connections open now.
  std::int64_t open_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::http
