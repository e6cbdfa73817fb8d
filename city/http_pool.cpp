#include "http_pool.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>

namespace cv::city {
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::uint64_t BODY_LIMIT = 1ull << 30;
// A connection keeps a read buffer of up to this size between answers (the
// body goes on into its string), sized by the answers it gets.
constexpr std::size_t READ_BUFFER = 8 * 1024;
// A larger answer is read through a buffer of up to this size, freed when the
// answer is in: read in steps as small as the kept buffer, an answer of a
// megabyte would take hundreds of passes through the event loop, each
// behind every other app's work, and its time would be ours, not the
// server's.
constexpr std::size_t LARGE_READ_BUFFER = 256 * 1024;
constexpr auto WATCH_EVERY = std::chrono::seconds(1);

std::int64_t micros_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

// A failure that means the server closed a kept connection while it was idle.
bool idle_close(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

}  // namespace

std::string Answer::code() const {
  if (status < 400 || body.empty() || body.size() > 4096) return "";
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return "";
  const auto* e = v.as_object().if_contains("error");
  return e && e->is_string() ? std::string(e->as_string()) : "";
}

struct HttpPool::Conn {
  explicit Conn(asio::any_io_executor ex) : socket(ex) {}
  tcp::socket socket;
  beast::flat_buffer buffer{LARGE_READ_BUFFER};
  bool open = false;
  std::uint64_t uses = 0;            // requests answered since the connection opened
  Clock::time_point deadline{};      // while connecting or in a request: when it gives up
  bool timed_out = false;

  void drop(HttpContext& ctx) {
    beast::error_code ignored;
    socket.close(ignored);
    if (open) ctx.open_connections -= 1;
    open = false;
  }
};

HttpPool::HttpPool(asio::any_io_executor ex, HttpContext& ctx, std::size_t max_connections)
    : ex_(std::move(ex)), ctx_(ctx), max_(std::max<std::size_t>(1, max_connections)) {
  ctx_.registry->pools.push_back(this);
  if (!ctx_.registry->watching) {
    ctx_.registry->watching = true;
    asio::co_spawn(ex_, watch(ctx_.registry), asio::detached);
  }
}

HttpPool::~HttpPool() {
  close();
  std::erase(ctx_.registry->pools, this);
}

asio::awaitable<void> HttpPool::watch(std::shared_ptr<PoolRegistry> registry) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!registry->pools.empty()) {
    timer.expires_after(WATCH_EVERY);
    co_await timer.async_wait(use_tuple);
    const auto now = Clock::now();
    for (HttpPool* p : registry->pools) p->expire(now);
  }
  registry->watching = false;
}

void HttpPool::expire(Clock::time_point now) {
  for (auto& c : conns_) {
    if (c->deadline == Clock::time_point{} || c->deadline > now) continue;
    c->timed_out = true;
    beast::error_code ignored;
    c->socket.close(ignored);  // the pending operation ends with an error
  }
}

void HttpPool::close() {
  closed_ = true;
  for (auto& c : conns_) c->drop(ctx_);
  while (!waiters_.empty()) {
    waiters_.front()->cancel();
    waiters_.pop_front();
  }
}

asio::awaitable<HttpPool::Conn*> HttpPool::acquire() {
  while (!closed_) {
    if (!idle_.empty()) {
      Conn* c = idle_.back();
      idle_.pop_back();
      co_return c;
    }
    if (conns_.size() < max_) {
      conns_.push_back(std::make_unique<Conn>(ex_));
      co_return conns_.back().get();
    }
    asio::steady_timer wake(ex_, Clock::time_point::max());
    waiters_.push_back(&wake);
    co_await wake.async_wait(use_tuple);
    std::erase(waiters_, &wake);  // still listed when woken by something else than release()
  }
  co_return nullptr;
}

void HttpPool::release(Conn* c) {
  idle_.push_back(c);
  if (!waiters_.empty()) {
    waiters_.front()->cancel();
    waiters_.pop_front();
  }
}

asio::awaitable<Answer> HttpPool::get(std::string target, const std::string& token,
                                      Races races) {
  return call(false, std::move(target), token, {}, races);
}

asio::awaitable<Answer> HttpPool::post(std::string target, const std::string& token, std::string body,
                                       Races races) {
  return call(true, std::move(target), token, std::move(body), races);
}

asio::awaitable<Answer> HttpPool::call(bool is_post, std::string target, const std::string& token,
                                       std::string body, Races races) {
  const std::string key = route_key(is_post ? "POST" : "GET", target);
  Conn* c = co_await acquire();
  Answer a;
  std::int64_t micros = 0;
  if (!c) {
    a.error = "stopped";
  } else {
    const auto t0 = Clock::now();
    a = co_await exchange(*c, is_post, target, token, body);
    micros = micros_since(t0);
    release(c);
  }
  if (closed_ && a.status == 0) co_return a;  // the run is ending: not a fault of the server
  Outcome outcome = Outcome::Ok;
  if (!a.ok()) {
    const std::string code = a.code();
    const bool race = a.status >= 400 && a.status < 500 && races.has(code);
    outcome = race ? Outcome::Refused : Outcome::Failed;
  }
  if (ctx_.stats) ctx_.stats->record(key, micros, a.status, outcome);
  co_return a;
}

asio::awaitable<Answer> HttpPool::exchange(Conn& c, bool is_post, const std::string& target,
                                           const std::string& token, const std::string& body) {
  http::request<http::string_body> req{is_post ? http::verb::post : http::verb::get, target, 11};
  req.set(http::field::host, ctx_.endpoint.host);
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (is_post) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.prepare_payload();

  for (int attempt = 0;; ++attempt) {
    Answer a;
    c.timed_out = false;
    if (!c.open) {
      const auto t0 = Clock::now();
      c.deadline = t0 + ctx_.limits.connect_timeout;
      auto [ec] = co_await c.socket.async_connect(ctx_.endpoint.address, use_tuple);
      c.deadline = {};
      if (ec) {
        beast::error_code ignored;
        c.socket.close(ignored);
        ctx_.connect_failures += 1;
        a.error = "cannot connect: " + (c.timed_out ? std::string("timed out") : ec.message());
        co_return a;
      }
      ctx_.connect_latency.add(micros_since(t0));
      ctx_.open_connections += 1;
      c.open = true;
      c.uses = 0;
      c.buffer.clear();
      beast::error_code ignored;
      c.socket.set_option(tcp::no_delay(true), ignored);
    }
    c.deadline = Clock::now() + ctx_.limits.request_timeout;
    auto [wec, wn] = co_await http::async_write(c.socket, req, use_tuple);
    http::response_parser<http::string_body> parser;
    parser.body_limit(BODY_LIMIT);
    beast::error_code ec = wec;
    if (!ec) {
      auto [hec, hn] = co_await http::async_read_header(c.socket, c.buffer, parser, use_tuple);
      ec = hec;
    }
    if (!ec && !parser.is_done()) {
      // Reads of the body then take as much as the buffer holds at once.
      if (const auto length = parser.content_length(); length && *length > c.buffer.capacity() - c.buffer.size())
        c.buffer.reserve(std::min<std::size_t>(c.buffer.size() + *length, LARGE_READ_BUFFER));
      auto [rec, rn] = co_await http::async_read(c.socket, c.buffer, parser, use_tuple);
      ec = rec;
    }
    if (c.buffer.capacity() > READ_BUFFER && c.buffer.size() == 0) c.buffer.shrink_to_fit();
    c.deadline = {};
    if (ec) {
      const bool retry =
          attempt == 0 && c.uses > 0 && !parser.got_some() && idle_close(ec) && !closed_ && !c.timed_out;
      c.drop(ctx_);
      if (retry) {
        ctx_.retries += 1;
        continue;
      }
      a.error = c.timed_out ? "timed out" : ec.message();
      co_return a;
    }
    c.uses += 1;
    auto res = parser.release();
    a.status = static_cast<int>(res.result_int());
    a.body = std::move(res.body());
    if (!res.keep_alive()) c.drop(ctx_);
    co_return a;
  }
}

}  // namespace cv::city
