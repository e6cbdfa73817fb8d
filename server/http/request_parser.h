// One request's framing: Beast's parser with our header and body limits,
// keeping of the header only what the frame needs (method, target,
// Authorization, Expect) and giving the body in place, never copied.
//
// Bytes go in with take() as they arrive; the caller drops what take() used.
// The header limit counts the whole header block across takes. A body is
// exactly Content-Length bytes whatever the method, and Content-Length must be
// one value of digits only (RFC 9110's 1*DIGIT): a sign, an underscore, an
// empty value, a list or a second Content-Length line fails the request, so a
// header that another reader could frame differently is never framed at all.
// Transfer codings are not supported: a request that names one fails as soon
// as the field is read. refusal() turns a failure into the frame's answer.
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace cv::http {

// The answer to a request that cannot be served; the connection then closes.
struct Refusal {
  int status;
  std::string text;  // the plain-text body
};

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;

  RequestParser(std::size_t header_bytes, std::uint64_t body_bytes);

  // Parses what it can of `bytes`: the header (stopping at its end), or once
  // the header is done the body, which must then be in `bytes` whole. Gives
  // the bytes used; ec is need_more while the header is incomplete.
  std::size_t take(std::string_view bytes, error_code& ec);

  // After the header: what the frame reads of it.
  std::string_view method() const { return method_; }
  bool method_supported() const { return method_ == "GET" || method_ == "POST"; }
  std::string_view target() const { return target_; }
  std::string_view authorization() const { return authorization_; }
  bool expects_continue() const { return expects_continue_; }
  std::uint64_t body_length() const { return content_length().value_or(0); }
  // After the body's take: the body, in the bytes given to take().
  std::string_view body() const { return body_; }

  // The answer for a failed take (ec other than need_more).
  Refusal refusal(const error_code& ec) const;

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version, error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  std::size_t header_bytes_;
  std::size_t header_taken_ = 0;  // header bytes used by earlier takes
  std::string method_;
  std::string target_;
  std::string authorization_;
  bool expects_continue_ = false;
  bool transfer_coding_ = false;
  bool has_length_ = false;
  std::string_view body_;
};

}  // namespace cv::http
