#include "http/connection.h"

#include "http/handler.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "http/worker_hop.h"
#include "platform/platform.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <iostream>

namespace cv::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr auto NO_THROW = asio::as_tuple(asio::use_awaitable);
// What a connection's input buffer holds between requests: room for a
// typical header block without keeping much per idle connection.
constexpr std::size_t IDLE_BUFFER = 4096;
constexpr const char* TOO_MANY_UNFINISHED = "503 Service Unavailable: too many unfinished requests\n";

class Connection final : public Deadline {
 public:
  Connection(tcp::socket sock, ConnectionShared& shared, DeadlineSweeper& sweeper, std::size_t lane)
      : sock_(std::move(sock)), shared_(shared), sweeper_(sweeper), lane_(lane), claim_(shared.budget) {
    sweeper_.add(*this);
    shared_.metrics.opened();
  }
  ~Connection() override {
    sweeper_.remove(*this);
    shared_.metrics.closed();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  asio::awaitable<void> serve();
  void expire() override {
    boost::system::error_code ec;
    sock_.close(ec);
  }
  // A stop ends a connection with no request under way: its waiting read is
  // cancelled, and read_more, on this connection's thread, closes it unless
  // bytes of a request have arrived meanwhile (a read may already have taken
  // them from the socket with its completion not yet run, so the socket's
  // count alone cannot tell).
  void stop_if_idle() override {
    boost::system::error_code ec;
    if (!in_request_) sock_.cancel(ec);
  }

 private:
  const Limits& limits() const { return shared_.limits; }
  void wait_at_most(Limits::ms limit) { due = clock::now() + limit; }
  std::string_view buffered() const { return {static_cast<const char*>(in_.data().data()), in_.size()}; }

  bool resize_buffer(std::size_t capacity, std::uint64_t keep_free = 0);
  asio::awaitable<bool> read_more();
  asio::awaitable<bool> read_header(RequestParser& parser);
  asio::awaitable<bool> answer(std::string_view method, std::string_view target, std::string_view authorization,
                               std::string_view body);
  asio::awaitable<bool> send(std::string_view before, const platform::KeptBytes* kept, std::string_view after);
  void observe(std::string_view method, std::string_view target, const Reply& r, const Handled& handled,
               std::chrono::nanoseconds took);
  asio::awaitable<void> refuse(int status, std::string text);
  asio::awaitable<void> linger_close();

  tcp::socket sock_;
  ConnectionShared& shared_;
  DeadlineSweeper& sweeper_;
  const std::size_t lane_;   // the I/O thread's number: its counters and access log queue
  BudgetClaim claim_;        // the budget share that in_'s capacity takes
  beast::flat_buffer in_;    // received and not yet used: a header block, a body, pipelined requests
  std::string head_;         // the status line and headers of the answer being sent
  bool idle_ = false;        // between requests with nothing received of the next
  bool in_request_ = false;  // from a request's first byte to its answer sent
};

// Gives the input buffer exactly `capacity` bytes of room (never less than
// what it holds), claimed from the budget leaving keep_free bytes of it
// free; false when the budget refuses.
bool Connection::resize_buffer(std::size_t capacity, std::uint64_t keep_free) {
  capacity = std::max(capacity, in_.size());
  if (capacity == in_.capacity()) return true;
  if (capacity > in_.capacity() && !claim_.resize(capacity, keep_free)) return false;
  if (capacity < in_.capacity()) in_.shrink_to_fit();
  in_.max_size(capacity);
  in_.reserve(capacity);
  claim_.resize(in_.capacity());
  return true;
}

// Reads what has arrived into the buffer's free room; false when the
// connection ended (the client left, a timeout closed it, a failure).
asio::awaitable<bool> Connection::read_more() {
  for (;;) {
    // Once the stop has begun, a connection between requests reads only
    // what has already arrived.
    if (!in_request_ && shared_.stopping.load(std::memory_order_relaxed)) {
      boost::system::error_code aec;
      if (sock_.available(aec) == 0 || aec) co_return false;
    }
    auto [ec, n] = co_await sock_.async_read_some(in_.prepare(in_.capacity() - in_.size()), NO_THROW);
    if (ec == asio::error::operation_aborted && !in_request_ && shared_.stopping.load(std::memory_order_relaxed))
      continue;  // cancelled by the stop with nothing read: look again
    if (ec) co_return false;
    in_.commit(n);
    break;
  }
  in_request_ = true;
  if (idle_) {
    idle_ = false;
    wait_at_most(limits().header_timeout);  // the next request has begun
  }
  co_return true;
}

// Reads and parses until the request's header is whole, leaving the buffer
// at its body; false when the connection is over (refused or ended).
asio::awaitable<bool> Connection::read_header(RequestParser& parser) {
  for (;;) {
    if (in_.size() > 0) {
      beast::error_code ec;
      in_.consume(parser.take(buffered(), ec));
      if (!ec) co_return true;
      if (ec != bhttp::error::need_more) {
        Refusal r = parser.refusal(ec);
        co_await refuse(r.status, std::move(r.text));
        co_return false;
      }
    }
    if (in_.size() == in_.capacity() &&
        !resize_buffer(std::min(std::max(2 * in_.capacity(), IDLE_BUFFER), limits().header_bytes + IDLE_BUFFER))) {
      co_await refuse(503, TOO_MANY_UNFINISHED);
      co_return false;
    }
    bool more = co_await read_more();
    if (!more) co_return false;
  }
}

asio::awaitable<void> Connection::serve() {
  boost::system::error_code ec;
  sock_.set_option(tcp::no_delay(true), ec);
  sock_.non_blocking(true, ec);  // answers leave through platform::send_answer_some
  if (!resize_buffer(IDLE_BUFFER)) {
    co_await refuse(503, TOO_MANY_UNFINISHED);
    co_return;
  }
  wait_at_most(limits().header_timeout);
  for (;;) {
    RequestParser parser(limits().header_bytes, limits().body_bytes);
    bool have_header = co_await read_header(parser);
    if (!have_header) co_return;
    if (!parser.method_supported()) {
      co_await refuse(501, "501 Not Implemented: unsupported method\n");
      co_return;
    }
    const std::uint64_t body_len = parser.body_length();
    if (body_len > 0) {
      if (!resize_buffer(std::max<std::size_t>(in_.capacity(), body_len), limits().headers_reserve())) {
        co_await refuse(503, TOO_MANY_UNFINISHED);
        co_return;
      }
      if (parser.expects_continue()) {
        bool sent = co_await send("HTTP/1.1 100 Continue\r\n\r\n", nullptr, {});
        if (!sent) co_return;
      }
      while (in_.size() < body_len) {
        wait_at_most(limits().body_timeout);
        bool more = co_await read_more();
        if (!more) co_return;
      }
      beast::error_code body_ec;
      parser.take(buffered().substr(0, body_len), body_ec);
      if (body_ec || !parser.is_done()) {
        Refusal r = parser.refusal(body_ec);
        co_await refuse(r.status, std::move(r.text));
        co_return;
      }
    }
    due = never;  // the route takes the time it needs
    bool answered = co_await answer(parser.method(), parser.target(), parser.authorization(), parser.body());
    if (!answered) co_return;
    in_.consume(body_len);  // a GET's body goes unread
    in_request_ = in_.size() > 0;
    if (!parser.keep_alive() || shared_.stopping.load(std::memory_order_relaxed)) {
      co_await linger_close();
      co_return;
    }
    // Large bodies do not stay: the buffer goes back to its idle size.
    if (in_.capacity() > IDLE_BUFFER) resize_buffer(IDLE_BUFFER);
    idle_ = in_.size() == 0;
    wait_at_most(idle_ ? limits().idle_timeout : limits().header_timeout);
  }
}

// Runs the request handler where the routing places it and sends its
// answer; false when the connection was lost meanwhile.
asio::awaitable<bool> Connection::answer(std::string_view method, std::string_view target,
                                         std::string_view authorization, std::string_view body) {
  const bool observed = shared_.metrics.counts_requests() || shared_.access_log;
  const auto start = observed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  Handled handled;
  auto run = [&] { return handle(shared_.routing, method, target, authorization, body, &handled); };
  const RunsOn place = shared_.routing.runs_on ? shared_.routing.runs_on(method, target.substr(0, target.find('?')))
                                                : RunsOn::IoThread;
  Reply r;
  if (place == RunsOn::Workers) {
    r = co_await on_workers<Reply>(shared_.workers, run);
  } else if (place == RunsOn::Hashers) {
    r = co_await on_workers<Reply>(shared_.hashers, run);
  } else {
    r = run();
  }
  head_.clear();
  render_head(head_, r.status, r.ctype, r.body_size());
  bool sent;
  if (!r.kept) {
    sent = co_await send(head_, nullptr, r.body);
  } else {
    head_ += r.body;
    sent = co_await send(head_, r.kept.get(), r.tail);
  }
  if (sent && observed) observe(method, target, r, handled, std::chrono::steady_clock::now() - start);
  co_return sent;
}

// Counts an answered request and gives it to the access log.
void Connection::observe(std::string_view method, std::string_view target, const Reply& r, const Handled& handled,
                         std::chrono::nanoseconds took) {
  shared_.metrics.answered(lane_, handled.route, method, r.status, took);
  if (!shared_.access_log) return;
  AccessEntry e;
  e.at = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(took);
  e.method = method == "POST" ? "POST" : "GET";
  e.route = shared_.metrics.pattern_of(handled.route);
  // A link's last segment is a secret (a share token): such paths are logged as their pattern.
  if (handled.route && handled.route->match == Match::Segment) e.path = std::string(e.route);
  else e.path = std::string(target.substr(0, target.find('?')));
  e.status = r.status;
  e.bytes = head_.size() - (r.kept ? r.body.size() : 0) + r.body_size();
  e.took = took;
  e.account = handled.account;
  shared_.access_log->record(lane_, std::move(e));
}

// Sends one answer, waiting for room in the socket as often as needed, each
// wait bounded by the send timeout; false (with a line on stderr) when the
// peer went away or took nothing for that long.
asio::awaitable<bool> Connection::send(std::string_view before, const platform::KeptBytes* kept,
                                       std::string_view after) {
  std::size_t sent = 0;
  for (;;) {
    auto ec = platform::send_answer_some(static_cast<platform::SocketHandle>(sock_.native_handle()), before, kept,
                                         after, sent);
    if (!ec) co_return true;
    if (ec != std::errc::operation_would_block) {
      std::cerr << "connection dropped while answering: " << ec.message() << std::endl;
      co_return false;
    }
    wait_at_most(limits().send_timeout);
    auto [wait_ec] = co_await sock_.async_wait(tcp::socket::wait_write, NO_THROW);
    if (wait_ec) {
      std::cerr << "connection dropped while answering: "
                << (wait_ec == asio::error::operation_aborted ? "the client took nothing within the send timeout"
                                                               : wait_ec.message())
                << std::endl;
      co_return false;
    }
  }
}

// The HTTP layer's own refusals: plain text, then the connection closes.
asio::awaitable<void> Connection::refuse(int status, std::string text) {
  shared_.metrics.refused_with(status);
  std::string out;
  render(out, status, "text/plain; charset=utf-8", text);
  bool sent = co_await send(out, nullptr, {});
  if (sent) co_await linger_close();
}

// Ends the connection from this side: no more bytes leave, what still
// arrives is dropped until the client closes or the linger timeout passes,
// so that the last answer is not cut off by a reset.
asio::awaitable<void> Connection::linger_close() {
  boost::system::error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  wait_at_most(limits().linger_timeout);
  std::array<char, 4096> sink;
  for (;;) {
    auto [read_ec, n] = co_await sock_.async_read_some(asio::buffer(sink), NO_THROW);
    if (read_ec) break;
  }
  sock_.close(ec);
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket sock, ConnectionShared& shared, DeadlineSweeper& sweeper,
                                       std::size_t lane) {
  Connection c(std::move(sock), shared, sweeper, lane);
  try {
    co_await c.serve();
  } catch (const std::exception& e) {
    std::cerr << "connection failed: " << e.what() << std::endl;
  }
}

}  // namespace cv::http
