/*
 * Drives frame_header through a table of raw header blocks and checks the framing each one yields,
 * and for framable blocks also the body length and the block handed to the parser. The cases cover
 * blanks and a sign around the value, an empty or absent Content-Length, agreeing and disagreeing
 * duplicates, methods other than POST, values that are not non-negative integers, and
 * Transfer-Encoding with or without a Content-Length.
 */
#include "http/framing.h"

#include <gtest/gtest.h>

namespace cv::http {
namespace {

TEST(Framing, BodyLengthFromTheHeaderBlock) {
  struct Case {
    const char* in;
    Framing framing;
    std::uint64_t length;
    // Left empty in cases whose framing is not Length, since it is not compared for them.
    const char* out;  // the block the parser sees, when the body can be framed
  } cases[] = {
      {"POST /a HTTP/1.1\r\nContent-Length: 12\r\nHost: x\r\n\r\n", Framing::Length, 12,
       "POST /a HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"POST /a HTTP/1.1\r\ncontent-length:  +7 \r\n\r\n", Framing::Length, 7, "POST /a HTTP/1.1\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nContent-Length:\r\n\r\n", Framing::Length, 0, "POST /a HTTP/1.1\r\n\r\n"},
      {"POST /a HTTP/1.1\r\n\r\n", Framing::Length, 0, "POST /a HTTP/1.1\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", Framing::Length, 3,
       "POST /a HTTP/1.1\r\n\r\n"},
      // Every method's body is framed the same way.
      {"GET /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n", Framing::Length, 5, "GET /a HTTP/1.1\r\n\r\n"},
      {"PUT /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n", Framing::Length, 5, "PUT /a HTTP/1.1\r\n\r\n"},
      // A body whose end is unknown.
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n", Framing::BadLength, 0, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length:\r\n\r\n", Framing::BadLength, 0, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n", Framing::BadLength, 0, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Framing::BadLength, 0, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 1.5\r\n\r\n", Framing::BadLength, 0, ""},
      {"GET /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n", Framing::BadLength, 0, ""},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Framing::TransferCoding, 0, ""},
      {"POST /a HTTP/1.1\r\nContent-Length: 4\r\ntransfer-encoding: identity\r\n\r\n", Framing::TransferCoding, 0,
       ""},
      {"GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", Framing::TransferCoding, 0, ""},
  };
  for (const auto& c : cases) {
    Framed f = frame_header(c.in);
    // Streaming the input names the failing case in the test output.
    EXPECT_EQ(f.framing, c.framing) << c.in;
    // Length and header are compared only for framable requests. For the others the request is
    // refused, so those fields of the case are not checked.
    if (c.framing == Framing::Length) {
      EXPECT_EQ(f.body_length, c.length) << c.in;
      EXPECT_EQ(f.header, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace cv::http
