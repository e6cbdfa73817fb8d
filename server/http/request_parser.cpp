#include "http/request_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <limits>

namespace cv::http {

namespace bhttp = boost::beast::http;

RequestParser::RequestParser(std::size_t header_bytes, std::uint64_t body_bytes) : header_bytes_(header_bytes) {
  body_limit(body_bytes);
  eager(false);  // the body is taken once it is in whole
}

std::size_t RequestParser::take(std::string_view bytes, error_code& ec) {
  const bool in_header = !is_header_done();
  if (in_header) {
    // Beast's limit counts what one call is given; ours counts the block.
    std::size_t left = header_bytes_ > header_taken_ ? header_bytes_ - header_taken_ : 0;
    header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(left, std::numeric_limits<std::uint32_t>::max())));
  }
  std::size_t used = put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  if (in_header) header_taken_ += used;
  return used;
}

void RequestParser::on_request_impl(bhttp::verb, boost::beast::string_view method, boost::beast::string_view target,
                                    int, error_code&) {
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
}

void RequestParser::on_field_impl(bhttp::field name, boost::beast::string_view, boost::beast::string_view value,
                                  error_code& ec) {
  switch (name) {
    case bhttp::field::content_length:
      // Beast took the value as digits, and as a list of equal ones; only one
      // value on one line frames a body here.
      if (has_length_ || std::find(value.begin(), value.end(), ',') != value.end()) {
        ec = bhttp::error::multiple_content_length;
      }
      has_length_ = true;
      break;
    case bhttp::field::transfer_encoding:
      transfer_coding_ = true;
      ec = bhttp::error::bad_transfer_encoding;
      break;
    case bhttp::field::authorization:
      if (authorization_.empty()) authorization_.assign(value.data(), value.size());
      break;
    case bhttp::field::expect:
      if (!expects_continue_) expects_continue_ = boost::beast::iequals(value, "100-continue");
      break;
    default:
      break;
  }
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, error_code&) {
  // The body is given whole and contiguous, so pieces (if Beast ever splits
  // it) follow one another in the same bytes.
  if (body_.empty()) {
    body_ = std::string_view(body.data(), body.size());
  } else {
    body_ = std::string_view(body_.data(), body_.size() + body.size());
  }
  return body.size();
}

Refusal RequestParser::refusal(const error_code& ec) const {
  if (transfer_coding_ || ec == bhttp::error::bad_transfer_encoding) {
    return {501, "501 Not Implemented: transfer codings are not supported\n"};
  }
  if (ec == bhttp::error::header_limit) return {431, "431 Request Header Fields Too Large\n"};
  if (ec == bhttp::error::body_limit) {
    if (!method_supported()) return {501, "501 Not Implemented: unsupported method\n"};
    return {413, "413 Payload Too Large\n"};
  }
  if (ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length) {
    return {400, "400 Bad Request: Content-Length must be one decimal number\n"};
  }
  return {400, "400 Bad Request: " + ec.message() + "\n"};
}

}  // namespace cv::http
