#include "http/connection.h"

#include "http/framing.h"
#include "http/handler.h"
#include "http/response.h"
#include "platform/platform.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <iostream>

namespace cv::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;

// Sends one answer; false (with a line on stderr) when the peer went away.
bool send(tcp::socket& sock, std::string_view before, const platform::KeptBytes* kept = nullptr,
          std::string_view after = {}) {
  auto handle = static_cast<platform::SocketHandle>(sock.native_handle());
  auto ec = platform::send_answer(handle, before, kept, after);
  if (ec) {
    std::cerr << "connection dropped while answering: " << ec.message() << std::endl;
    return false;
  }
  return true;
}

// The HTTP layer's own refusals: plain text, then the connection closes.
void refuse(tcp::socket& sock, int status, std::string_view text) {
  std::string out;
  render(out, status, "text/plain; charset=utf-8", text);
  send(sock, out);
}

bool client_gone(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == boost::asio::error::eof ||
         ec == boost::asio::error::connection_reset || ec == boost::asio::error::broken_pipe ||
         ec == boost::asio::error::connection_aborted || ec == bhttp::error::partial_message;
}

// Reads until buf holds a whole header block (request line, headers, blank
// line) and gives its length; more bytes may follow it in buf.
std::size_t read_header_block(tcp::socket& sock, beast::flat_buffer& buf, boost::system::error_code& ec) {
  std::size_t searched = 0;
  for (;;) {
    std::string_view have(static_cast<const char*>(buf.data().data()), buf.size());
    auto end = have.find("\r\n\r\n", searched);
    if (end != std::string_view::npos) return end + 4;
    searched = have.size() < 3 ? 0 : have.size() - 3;
    if (buf.size() >= kHeaderLimit) {
      ec = boost::asio::error::message_size;
      return 0;
    }
    std::size_t n = sock.read_some(buf.prepare(4096), ec);
    if (ec) return 0;
    buf.commit(n);
  }
}

// Reads, dispatches and answers requests until the connection should end.
void serve(tcp::socket& sock) {
  // Holds what has arrived and is not yet parsed: a header block, and what
  // follows it (a body, or the next pipelined request).
  beast::flat_buffer buf(kHeaderLimit + 64 * 1024);
  std::string out;
  for (;;) {
    boost::system::error_code ec;
    std::size_t head_len = read_header_block(sock, buf, ec);
    if (ec) {
      if (ec == boost::asio::error::message_size) refuse(sock, 431, "431 Request Header Fields Too Large\n");
      return;  // the client went away
    }
    std::string_view raw(static_cast<const char*>(buf.data().data()), head_len);
    Framed framed = frame_header(raw);
    buf.consume(head_len);
    if (!framed.ok) {
      std::cerr << "request dropped: Content-Length is not a non-negative decimal integer" << std::endl;
      return;
    }
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit + 64);
    parser.body_limit(kBodyLimit);
    parser.put(boost::asio::buffer(framed.header), ec);
    if (!ec) {
      const auto& head = parser.get();
      std::string_view method(head.method_string().data(), head.method_string().size());
      if (method != "GET" && method != "POST") {
        refuse(sock, 501, "501 Not Implemented: unsupported method\n");
        return;
      }
      auto expect = head[bhttp::field::expect];
      if (!parser.is_done() && beast::iequals(expect, "100-continue") &&
          !send(sock, "HTTP/1.1 100 Continue\r\n\r\n"))
        return;
      if (!parser.is_done()) bhttp::read(sock, buf, parser, ec);
    }
    if (ec) {
      if (client_gone(ec)) return;
      if (ec == bhttp::error::body_limit) {
        refuse(sock, 413, "413 Payload Too Large\n");
        return;
      }
      refuse(sock, 400, "400 Bad Request: " + ec.message() + "\n");
      return;
    }
    const auto& req = parser.get();
    std::string_view method(req.method_string().data(), req.method_string().size());
    std::string_view target(req.target().data(), req.target().size());
    auto authz = req[bhttp::field::authorization];
    Reply r = handle(method, target, std::string_view(authz.data(), authz.size()), req.body());
    out.clear();
    render_head(out, r.status, r.ctype, r.body_size());
    if (r.kept) {
      out += r.body;
      if (!send(sock, out, r.kept.get(), r.tail)) return;
    } else if (!send(sock, out, nullptr, r.body)) {
      return;
    }
    if (!req.keep_alive()) return;
  }
}

}  // namespace

void serve_connection(tcp::socket sock) {
  boost::system::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  try {
    serve(sock);
  } catch (const std::exception& e) {
    std::cerr << "connection failed: " << e.what() << std::endl;
  }
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

}  // namespace cv::http
