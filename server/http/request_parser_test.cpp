// The request parser on header blocks given whole and byte by byte: which
// bodies it frames and which requests it refuses, with what status.
#include "http/request_parser.h"

#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include <string>

namespace cv::http {
namespace {

constexpr std::size_t HEADER_BYTES = 256;
constexpr std::uint64_t BODY_BYTES = 100;

// What became of a request: 0 and the body length when its header is whole
// and framed, else the refusal's status.
struct Outcome {
  int status = 0;
  std::uint64_t length = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) { return out << o.status << "/" << o.length; }

// Takes the bytes `step` at a time, as a connection would when they arrive
// in pieces (dropping what each take used).
Outcome parse(const std::string& bytes, std::size_t step) {
  RequestParser p(HEADER_BYTES, BODY_BYTES);
  std::string buffered;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    buffered += bytes.substr(at, step);
    boost::beast::error_code ec;
    buffered.erase(0, p.take(buffered, ec));
    if (!ec) return {0, p.body_length()};
    if (ec != boost::beast::http::error::need_more) return {p.refusal(ec).status, 0};
  }
  return {-1, 0};  // still waiting for more
}

TEST(RequestParser, FramesOnlyDigitContentLengths) {
  const std::string big(300, 'a');
  struct Case {
    std::string head;
    Outcome expected;
  } cases[] = {
      {"POST /a HTTP/1.1\r\nContent-Length: 12\r\nHost: x\r\n\r\n", {0, 12}},
      {"POST /a HTTP/1.1\r\ncontent-length:  7 \r\n\r\n", {0, 7}},
      {"POST /a HTTP/1.1\r\n\r\n", {0, 0}},
      {"GET /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n", {0, 5}},  // every method's body is framed alike
      {"PUT /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n", {0, 5}},  // the method is the frame's to refuse
      {"POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n", {0, 100}},
      // Not 1*DIGIT, or not one value: 400, the body never read.
      {"POST /a HTTP/1.1\r\nContent-Length: +7\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 1_2\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 1.5\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length:\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n", {400, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", {400, 0}},
      // Transfer codings: 501 wherever the field stands.
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", {501, 0}},
      {"POST /a HTTP/1.1\r\nContent-Length: 4\r\ntransfer-encoding: identity\r\n\r\n", {501, 0}},
      {"GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", {501, 0}},
      // The limits: a body over its limit is 413 (501 for a method we lack), a
      // header block over its limit 431, counted over the whole block.
      {"POST /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n", {413, 0}},
      {"PUT /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n", {501, 0}},
      {"GET /a HTTP/1.1\r\nX-A: " + big + "\r\n\r\n", {431, 0}},
      {"GET /a HTTP/1.1\r\nX-A: " + big.substr(0, 130) + "\r\nX-B: " + big.substr(0, 130) + "\r\n\r\n", {431, 0}},
      {"GET /" + big + " HTTP/1.1\r\n\r\n", {431, 0}},
      {"this is not http\r\n\r\n", {400, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.head, c.head.size()), c.expected) << c.head;
    EXPECT_EQ(parse(c.head, 1), c.expected) << "byte by byte: " << c.head;
  }
}

TEST(RequestParser, KeepsWhatTheFrameReadsAndGivesTheBodyInPlace) {
  const std::string bytes =
      "POST /api/x?q=1 HTTP/1.1\r\nAuthorization: Bearer t\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n"
      "abcdGET / HTTP/1.1";
  RequestParser p(HEADER_BYTES, BODY_BYTES);
  boost::beast::error_code ec;
  std::size_t head = p.take(bytes, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(p.method(), "POST");
  EXPECT_EQ(p.target(), "/api/x?q=1");
  EXPECT_EQ(p.authorization(), "Bearer t");
  EXPECT_TRUE(p.expects_continue());
  EXPECT_TRUE(p.keep_alive());
  std::string_view rest = std::string_view(bytes).substr(head, 4);
  EXPECT_EQ(p.take(rest, ec), 4u);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(p.is_done());
  EXPECT_EQ(p.body().data(), rest.data());  // not copied
  EXPECT_EQ(p.body(), "abcd");
}

}  // namespace
}  // namespace cv::http
