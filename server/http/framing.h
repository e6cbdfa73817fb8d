// Where a request's body ends, decided from the raw header block before the
// HTTP parser sees it. A body is exactly Content-Length bytes, whatever the
// method: a GET's body is read and dropped, never taken as the next request.
// The value is read like any integer the API takes (" 12" and "+12" count;
// absent or empty counts as 0); several Content-Length lines must agree.
// Transfer codings are not supported: a request that names one is refused,
// since its body's end cannot be found.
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
