/*
 * Runs a small HTTP listener on its own thread and io_context that answers GET or HEAD /metrics
 * with the text the render callback returns. The constructor parses the address and opens, binds
 * and listens synchronously, so a bad address or a taken port throws from it. It then spawns
 * accept_loop and starts the thread. Each accepted connection gets a serve coroutine that reads
 * and answers requests one after another while keep-alive holds. render runs on the endpoint's
 * thread, not the caller's. The destructor stops the io_context and joins the thread without
 * waiting for open connections.
 */
#include "http/metrics_endpoint.h"

#include "metrics/exposition.h"
#include "platform/platform.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <charconv>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace cv::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Awaited operations then return their error code in a tuple instead of throwing, so each
// coroutine checks ec itself.
constexpr auto ENDPOINT_NO_THROW = asio::as_tuple(asio::use_awaitable);
// A scraper keeps its connection between scrapes (every 15 s by default).
constexpr auto SCRAPE_CONNECTION_IDLE = std::chrono::seconds(120);
// serve uses it for the body limit as well as the header limit.
constexpr std::uint32_t SCRAPE_HEADER_LIMIT = 16 * 1024;

// Splits at the last colon, so "[::1]:9791" gives host "::1" and port 9791. A leading colon means
// an empty host and is refused. The port must be all digits up to 65535; port 0 lets the system
// pick one, which port() reports. make_address accepts only literal IPs, never names.
tcp::endpoint parse_address(const std::string& address) {
  const std::string form = "an address with a port, like 127.0.0.1:9791";
  auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0) throw std::runtime_error("CORVANTIS_METRICS is not " + form + ": '" + address + "'");
  std::string host = address.substr(0, colon);
  // Brackets are removed only when both are present.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string_view port_text = std::string_view(address).substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty() || port > 65535)
    throw std::runtime_error("CORVANTIS_METRICS has no port 0-65535 after its last colon: '" + address + "'");
  boost::system::error_code bad;
  auto ip = asio::ip::make_address(host, bad);
  if (bad) throw std::runtime_error("CORVANTIS_METRICS is not " + form + " (an IP address, not a name): '" + address + "'");
  return {ip, static_cast<unsigned short>(port)};
}

}  // namespace

struct MetricsEndpoint::Impl {
  explicit Impl(std::function<std::string()> r) : render(std::move(r)) {}
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket sock);
  bhttp::response<bhttp::string_body> answer(const bhttp::request<bhttp::string_body>& req);

  std::function<std::string()> render;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
};

// The path is checked before the method and the query is ignored, so POST /other gets 404, POST
// /metrics gets 405, and GET /metrics?x=1 is served.
bhttp::response<bhttp::string_body> MetricsEndpoint::Impl::answer(const bhttp::request<bhttp::string_body>& req) {
  bhttp::response<bhttp::string_body> res;
  res.version(11);
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  if (path != "/metrics") {
    res.result(bhttp::status::not_found);
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = "404 Not Found: this address answers GET /metrics only\n";
  } else if (req.method() != bhttp::verb::get && req.method() != bhttp::verb::head) {
    res.result(bhttp::status::method_not_allowed);
    res.set(bhttp::field::allow, "GET, HEAD");
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = "405 Method Not Allowed: GET /metrics\n";
  } else {
    res.result(bhttp::status::ok);
    res.set(bhttp::field::content_type, metrics::EXPOSITION_CONTENT_TYPE);
    try {
      // A throwing render gives a plain-text 500, and the connection stays usable for the next
      // scrape.
      res.body() = render();
    } catch (const std::exception& e) {
      res.result(bhttp::status::internal_server_error);
      res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
      res.body() = std::string("500 Internal Server Error: ") + e.what() + "\n";
    }
  }
  res.keep_alive(req.keep_alive());
  // The payload is prepared before a HEAD body is cleared, so Content-Length still gives the size
  // a GET would receive.
  res.prepare_payload();
  if (req.method() == bhttp::verb::head) res.body().clear();
  return res;
}

// A new parser is made for each request because a parser reads one message. buf is kept across the
// loop, so bytes already read past one request start the next.
asio::awaitable<void> MetricsEndpoint::Impl::serve(tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buf;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(SCRAPE_HEADER_LIMIT);
    parser.body_limit(SCRAPE_HEADER_LIMIT);
    // The deadline is reset before each read and each write. When it expires the operation fails
    // and the loop ends.
    stream.expires_after(SCRAPE_CONNECTION_IDLE);
    auto [read_ec, n] = co_await bhttp::async_read(stream, buf, parser, ENDPOINT_NO_THROW);
    // End of stream, a timeout, a header or body over the limit, or bad syntax all close the
    // connection without an answer.
    if (read_ec) break;
    auto res = answer(parser.get());
    stream.expires_after(SCRAPE_CONNECTION_IDLE);
    auto [write_ec, m] = co_await bhttp::async_write(stream, res, ENDPOINT_NO_THROW);
    if (write_ec || !res.keep_alive()) break;
  }
  boost::system::error_code ec;
  // Errors from the shutdown are ignored, because the connection is finished either way.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> MetricsEndpoint::Impl::accept_loop() {
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(ENDPOINT_NO_THROW);
    // The acceptor being closed or its operation cancelled ends the loop.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, most likely: the API's listener reports it too.
      asio::steady_timer pause(io, std::chrono::milliseconds(100));
      co_await pause.async_wait(ENDPOINT_NO_THROW);
      continue;
    }
    // The io_context is run by a single thread, so connections interleave but answer() and
    // render() never run at the same time as each other.
    asio::co_spawn(io, serve(std::move(sock)), asio::detached);
  }
}

MetricsEndpoint::MetricsEndpoint(const std::string& address, std::function<std::string()> render)
    : impl_(std::make_unique<Impl>(std::move(render))) {
  tcp::endpoint ep = parse_address(address);
  boost::system::error_code ec;
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  // The option is set only where the platform asks for it.
  if (!ec && platform::REUSE_LISTEN_ADDRESS) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen for metrics on " + address + " (CORVANTIS_METRICS): " + ec.message());
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

MetricsEndpoint::~MetricsEndpoint() {
  // stop() must come first: accept_loop always has an accept pending, so run() would never return
  // and join() would wait forever.
  impl_->io.stop();
  impl_->thread.join();
}

// With port 0 in the address, this gives the port the system chose.
unsigned short MetricsEndpoint::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace cv::http
