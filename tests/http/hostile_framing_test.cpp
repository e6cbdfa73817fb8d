// Request smuggling against the real server: whatever a body holds, and
// whether or not the request is refused, its bytes are never taken for the
// next request. A body is framed by Content-Length for every method; a
// request that names a transfer coding gets 501 and the connection closes; a
// Content-Length that is not one value of digits gets 400 and the connection
// closes, its body unread.
#include "http/hostile_support.h"
#include "support/shared_server.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace cv::test {
namespace {

class HostileFraming : public SharedServer {};

std::string hex(std::size_t n) {
  char out[20];
  std::snprintf(out, sizeof out, "%zx", n);
  return out;
}

std::string with_length(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(HostileFraming, BodiesAreNeverTakenForRequests) {
  const std::string inner = "GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n";  // 401 if it were ever run
  const std::string last = "GET /nope HTTP/1.1\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> answers;  // every answer, up to the close
  } cases[] = {
      {"a GET whose body is a request", with_length("GET /api/health HTTP/1.1\r\n", inner) + last, {200, 404}},
      {"a GET with a body after 100-continue",
       with_length("GET /api/health HTTP/1.1\r\nExpect: 100-continue\r\n", inner) + last, {100, 200, 404}},
      {"a POST whose body is a request", with_length("POST /api/login HTTP/1.1\r\n", inner) + last, {401, 404}},
      {"a chunked POST whose chunk is a request",
       "POST /api/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(inner.size()) + "\r\n" + inner + "\r\n0\r\n\r\n" + last, {501}},
      {"Content-Length and Transfer-Encoding together",
       "POST /api/login HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + inner + last,
       {501}},
      {"a transfer coding on a GET", "GET /api/health HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n" + inner + last,
       {501}},
      {"two Content-Lengths that differ",
       "POST /api/login HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 31\r\n\r\n" + inner + last, {400}},
      {"two equal Content-Lengths",
       "POST /api/login HTTP/1.1\r\nContent-Length: 31\r\nContent-Length: 31\r\n\r\n" + inner + last, {400}},
      {"a Content-Length list", "POST /api/login HTTP/1.1\r\nContent-Length: 31, 31\r\n\r\n" + inner + last, {400}},
      {"a Content-Length with a sign", "POST /api/login HTTP/1.1\r\nContent-Length: +31\r\n\r\n" + inner + last,
       {400}},
      {"a Content-Length with an underscore",
       "POST /api/login HTTP/1.1\r\nContent-Length: 3_1\r\n\r\n" + inner + last, {400}},
      {"an empty Content-Length on a GET", "GET /api/health HTTP/1.1\r\nContent-Length:\r\n\r\n" + inner + last,
       {400}},
      {"a Content-Length that is not a number",
       "POST /api/login HTTP/1.1\r\nContent-Length: abc\r\n\r\n" + inner + last, {400}},
      {"a refused method with a body", with_length("PUT /api/health HTTP/1.1\r\n", inner) + last, {501}},
      {"a body over the limit", "POST /api/login HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n" + inner + last, {413}},
  };
  for (const auto& c : cases) {
    Peer p(s().port());
    p.send(c.bytes);
    EXPECT_TRUE(p.read_to_close()) << c.what;
    EXPECT_EQ(statuses(p.received), c.answers) << c.what << ":\n" << p.received;
  }
}

}  // namespace
}  // namespace cv::test
