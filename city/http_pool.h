// One app's connections to the platform: up to a few HTTP/1.1 keep-alive
// connections, opened when needed and reused, as a browser tab holds them.
// Every request is timed and recorded in the run's RouteStats.
#pragma once

#include "net.h"
#include "route_stats.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv::city {

// Where the platform listens, resolved once.
struct Endpoint {
  std::string host;  // as the Host header names it
  tcp::endpoint address;
};

// Limits that every pool shares.
struct HttpLimits {
  Clock::duration connect_timeout = std::chrono::seconds(10);
  Clock::duration request_timeout = std::chrono::seconds(30);
};

// The answer to one request. status 0: no answer (error tells why).
struct Answer {
  int status = 0;
  std::string body;
  std::string error;
  bool ok() const { return status >= 200 && status <= 299; }
  // The "error" member of an error envelope, or "".
  std::string code() const;
};

// Refusal codes that the run's own timing can cause on a request (at most
// three): such a refusal is recorded as a race, not a failure.
struct Races {
  Races() = default;
  Races(std::string_view first, std::string_view second = {}, std::string_view third = {})  // NOLINT: implicit
      : a(first), b(second), c(third) {}
  std::string_view a, b, c;
  bool has(std::string_view code) const { return !code.empty() && (code == a || code == b || code == c); }
};

class HttpPool;

// The pools of one context, watched by one watchdog coroutine: once a
// second it closes every connection whose connect or request has run past
// its limit (cheaper than a timer on every socket operation).
struct PoolRegistry {
  std::vector<HttpPool*> pools;
  bool watching = false;
};

// The shared part of every pool: where to connect, the limits, the stats.
struct HttpContext {
  Endpoint endpoint;
  HttpLimits limits;
  RouteStats* stats = nullptr;  // not owned
  LatencyHistogram connect_latency;  // every successful connect
  std::uint64_t connect_failures = 0;
  std::uint64_t open_connections = 0;
  std::uint64_t retries = 0;  // requests sent again after an idle close
  std::shared_ptr<PoolRegistry> registry = std::make_shared<PoolRegistry>();
};

class HttpPool {
 public:
  HttpPool(asio::any_io_executor ex, HttpContext& ctx, std::size_t max_connections);
  ~HttpPool();
  HttpPool(const HttpPool&) = delete;
  HttpPool& operator=(const HttpPool&) = delete;

  // One request. token "" sends no Authorization header; a POST sends body
  // as JSON. A refusal (4xx) whose error code is in `races` is recorded as a
  // refusal the run can cause itself; any other non-2xx, or no answer, as a
  // failure. A request that meets a connection the server has closed while
  // idle is sent once more on a new connection.
  asio::awaitable<Answer> get(std::string target, const std::string& token,
                              Races races = {});
  asio::awaitable<Answer> post(std::string target, const std::string& token, std::string body,
                               Races races = {});

  // Closes every connection: requests in flight end with no answer, and
  // requests waiting for a connection end the same way.
  void close();
  // Closes the connections whose connect or request began before the limits.
  void expire(Clock::time_point now);

 private:
  struct Conn;
  static asio::awaitable<void> watch(std::shared_ptr<PoolRegistry> registry);
  asio::awaitable<Answer> call(bool is_post, std::string target, const std::string& token,
                               std::string body, Races races);
  asio::awaitable<Conn*> acquire();
  void release(Conn* c);
  asio::awaitable<Answer> exchange(Conn& c, bool is_post, const std::string& target,
                                   const std::string& token, const std::string& body);

  asio::any_io_executor ex_;
  HttpContext& ctx_;
  std::size_t max_;
  bool closed_ = false;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<Conn*> idle_;
  std::deque<asio::steady_timer*> waiters_;
};

}  // namespace cv::city
