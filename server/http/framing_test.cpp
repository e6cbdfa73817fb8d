#include "http/framing.h"

#include <gtest/gtest.h>

namespace cv::http {
namespace {

TEST(Framing, ContentLengthIsReadLikeAnyInteger) {
  struct Case {
    const char* in;
    bool ok;
    std::uint64_t length;
    const char* out;
  } cases[] = {
      {"POST /a HTTP/1.1\r\nContent-Length: 12\r\nHost: x\r\n\r\n", true, 12, "POST /a HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"POST /a HTTP/1.1\r\ncontent-length:  +7 \r\n\r\n", true, 7, "POST /a HTTP/1.1\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nContent-Length:\r\n\r\n", true, 0, "POST /a HTTP/1.1\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, 0, "POST /a HTTP/1.1\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n", true, 3, "POST /a HTTP/1.1\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false, 0, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, 0, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 1.5\r\n\r\n", false, 0, ""},
      // A GET never has a body; Transfer-Encoding plays no part anywhere.
      {"GET /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n", true, 0, "GET /a HTTP/1.1\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, 0, "POST /a HTTP/1.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Framed f = frame_header(c.in);
    EXPECT_EQ(f.framing == Framing::Length, c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(f.body_length, c.length) << c.in;
      EXPECT_EQ(f.header, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace cv::http
