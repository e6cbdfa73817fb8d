#include "http/connection.h"

#include "http/handler.h"
#include "http/response.h"

#include <boost/asio/write.hpp>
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

bool send(tcp::socket& sock, const std::string& bytes) {
  boost::system::error_code ec;
  boost::asio::write(sock, boost::asio::buffer(bytes), ec);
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

// Reads, dispatches and answers requests until the connection should end.
void serve(tcp::socket& sock) {
  beast::flat_buffer buf;
  std::string out;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    boost::system::error_code ec;
    bhttp::read_header(sock, buf, parser, ec);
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
      if (ec == bhttp::error::bad_content_length) {
        std::cerr << "request dropped: Content-Length is not a decimal integer" << std::endl;
        return;
      }
      if (ec == bhttp::error::body_limit) {
        refuse(sock, 413, "413 Payload Too Large\n");
        return;
      }
      if (ec == bhttp::error::header_limit) {
        refuse(sock, 431, "431 Request Header Fields Too Large\n");
        return;
      }
      refuse(sock, 400, "400 Bad Request: " + ec.message() + "\n");
      return;
    }
    const auto& req = parser.get();
    std::string_view method(req.method_string().data(), req.method_string().size());
    std::string_view target(req.target().data(), req.target().size());
    auto authz = req[bhttp::field::authorization];
    // The body is framed by Content-Length alone: a chunked body counts as none.
    bool framed = method == "POST" && parser.content_length().has_value();
    Reply r = handle(method, target, std::string_view(authz.data(), authz.size()),
                     framed ? std::string_view(req.body()) : std::string_view());
    out.clear();
    render(out, r.status, r.ctype, r.body);
    if (!send(sock, out)) return;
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
