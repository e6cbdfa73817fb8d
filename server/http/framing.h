// Body framing as the service defines it, applied to the raw header block
// before the HTTP parser sees it: a POST body is exactly Content-Length bytes
// (absent or empty counts as 0; the value is read like any integer the API
// takes, so " 12" and "+12" count; the first one counts), a GET never has a
// body, and Transfer-Encoding plays no part. Bytes that follow are the next
// request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cv::http {

enum class Framing {
  Length,          // the body is body_length bytes
  BadLength,       // a Content-Length that is not a non-negative integer, or two that differ
  TransferCoding,  // the request carries Transfer-Encoding
};

struct Framed {
  Framing framing = Framing::Length;
  std::uint64_t body_length = 0;
  std::string header;  // the header block without its Content-Length and Transfer-Encoding lines
};

// header: the request line and header lines up to and including the blank
// line that ends them.
Framed frame_header(std::string_view header);

}  // namespace cv::http
