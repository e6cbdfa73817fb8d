// Body framing as the service defines it, applied to the raw header block
// before the HTTP parser sees it: a POST body is exactly Content-Length bytes
// (absent or empty counts as 0; the value is read like any integer the API
// takes, so " 12" and "+12" count), a GET never has a body, and
// Transfer-Encoding plays no part. Bytes that follow are the next request.
#pragma once

#include <string>
#include <string_view>

namespace cv::http {

struct Framed {
  bool ok = true;       // false: the Content-Length is not a usable number
  std::string header;   // the header block rewritten for the parser
};

// header: the request line and header lines up to and including the blank
// line that ends them.
Framed frame_header(std::string_view header);

}  // namespace cv::http
