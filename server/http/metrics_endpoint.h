// The metrics address: a listener of its own, apart from the API's port,
// that answers GET /metrics with the exposition that `render` writes and
// nothing else (404 for another path, 405 for another method). It runs on a
// thread of its own, so a scrape never waits behind API requests and the
// API's connections never wait behind a scrape.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace cv::http {

class MetricsEndpoint {
 public:
  // Binds `address` ("127.0.0.1:9791", "[::1]:9791"; port 0 takes a free
  // one) and starts answering; throws std::runtime_error with a message when
  // the address is not one or cannot be bound. render is called on the
  // endpoint's thread, once per scrape.
  MetricsEndpoint(const std::string& address, std::function<std::string()> render);
  // Stops answering and ends the thread.
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  unsigned short port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::http
