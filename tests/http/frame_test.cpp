// The HTTP frame against the real binary: routing, gates, the envelope, the
// exact response bytes, connections and the HTTP layer's refusals.
#include "support/shared_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace cv::test {
namespace {

// Adds nothing to SharedServer: tests reach the server through s(), and each one signs up under
// its own email address.
class Frame : public SharedServer {};

TEST_F(Frame, HealthAnswersWithoutSignIn) {
  Response r = s().get("/api/health");
  EXPECT_EQ(r.status, 200);
  auto j = r.json();
  EXPECT_EQ(j.at("ok"), true);
  EXPECT_EQ(j.at("service"), "corvantis-v0");
  EXPECT_TRUE(j.at("time").is_double());
  // The regex pins the exact bytes, not just the parsed values: keys in the order ok, service,
  // time, a space after each colon and comma, and time written with digits on both sides of a
  // decimal point.
  EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(\{"ok": true, "service": "corvantis-v0", "time": \d+\.\d+\})")))
      << r.body;
}

TEST_F(Frame, EveryAnswerCarriesTheSameHeadersInOrder) {
  std::string token = s().signup("rider", "headers@example.com");
  // The six answers cover a success, an unknown path, a missing token, a server error, a static
  // asset and a refused login, so the header check below holds for each kind of response.
  std::vector<Response> answers = {s().get("/api/health"), s().get("/nope"), s().get("/api/me"),
                                   s().get("/api/messages/x", token), s().get("/static/style.css"),
                                   s().post("/api/login", "{}")};
  for (const auto& r : answers) {
    // Exactly six headers in this fixed order. Adding or reordering one in the server fails this
    // loop for every kind of answer at once.
    ASSERT_EQ(r.headers.size(), 6u) << r.body;
    EXPECT_EQ(r.headers[0].first, "Server");
    EXPECT_EQ(r.headers[1].first, "Date");
    // Date must have the HTTP date form: weekday, two-digit day, three-letter month, four-digit
    // year, time, then GMT.
    EXPECT_TRUE(std::regex_match(r.headers[1].second,
                                 std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")));
    EXPECT_EQ(r.headers[2].first, "Content-Type");
    // Content-Length must equal the size of the body as the client read it.
    EXPECT_EQ(r.headers[3], (std::pair<std::string, std::string>{"Content-Length", std::to_string(r.body.size())}));
    EXPECT_EQ(r.headers[4], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
    EXPECT_EQ(r.headers[5], (std::pair<std::string, std::string>{
                                "Content-Security-Policy",
                                "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                                "script-src 'self' 'unsafe-inline'"}));
  }
  EXPECT_EQ(answers[1].reason, "Not Found");
  EXPECT_EQ(answers[2].reason, "Unauthorized");
  // A signed-in request for /api/messages/x answers 500, as the same route does in
  // RouteMatchingAndGates.
  EXPECT_EQ(answers[3].reason, "Internal Server Error");
}

TEST_F(Frame, RouteMatchingAndGates) {
  std::string rider = s().signup("rider", "gates@example.com");
  std::string admin = s().admin_token();
  // An empty exact means the body is not fixed. For 500 answers its shape is checked instead. The
  // cases show that routing matches method and path together (GET /api/trips is 404, POST is
  // gated) and that a trailing slash is not stripped.
  struct Case {
    std::string method, path, token, body;
    int status;
    std::string exact;  // the whole body, when it is fixed
  } cases[] = {
      {"GET", "/api/trips", "", "", 404, R"({"error": "NOT_FOUND"})"},
      {"POST", "/api/me", rider, "{}", 404, R"({"error": "NOT_FOUND"})"},
      {"GET", "/api/me/", rider, "", 404, R"({"error": "NOT_FOUND"})"},
      {"GET", "/rider/", "", "", 404, R"({"error": "NOT_FOUND"})"},
      {"GET", "/api/me", "", "", 401, R"({"error": "AUTH_REQUIRED"})"},
      {"GET", "/api/me", "never-issued", "", 401, R"({"error": "AUTH_REQUIRED"})"},
      {"GET", "/api/driver/earnings", admin, "", 403, R"({"error": "ROLE_FORBIDDEN", "need": "driver"})"},
      {"GET", "/api/admin/overview", rider, "", 403, R"({"error": "ROLE_FORBIDDEN", "need": "admin"})"},
      {"POST", "/api/trips", admin, "{}", 403, R"({"error": "ROLE_FORBIDDEN", "need": "rider"})"},
      {"GET", "/api/messages/abc", "", "", 401, R"({"error": "AUTH_REQUIRED"})"},
      {"GET", "/api/messages/abc", rider, "", 500, ""},
      {"GET", "/api/trip/", rider, "", 500, ""},
      {"POST", "/api/register", "", "not json", 400, R"({"error": "ROLE_MUST_BE_RIDER_OR_DRIVER"})"},
      {"POST", "/api/login", "", "not json", 401, R"({"error": "BAD_CREDENTIALS"})"},
      {"POST", "/api/register", "", "[]", 500, ""},
  };
  for (const auto& c : cases) {
    // Only GET and POST occur in the table. An empty token stands for a request without sign-in,
    // which the 401 cases rely on.
    Response r = c.method == "GET" ? s().get(c.path, c.token) : s().post(c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    if (!c.exact.empty()) {
      EXPECT_EQ(r.body, c.exact) << c.method << " " << c.path;
    } else if (c.status == 500) {
      // A 500 body has exactly two keys, error first, and a detail of at most 200 * 4 = 800 bytes.
      auto j = r.json().as_object();
      ASSERT_EQ(j.size(), 2u);
      EXPECT_EQ(j.begin()->key(), "error");
      EXPECT_EQ(j.at("error"), "SERVER");
      EXPECT_LE(boost::json::string_view(j.at("detail").as_string()).size(), 200u * 4);
    }
  }
}

TEST_F(Frame, AuthorizationSchemeIsExact) {
  std::string token = s().signup("rider", "scheme@example.com");
  // Each value differs from the accepted form in one way: a lowercase scheme, two spaces, another
  // scheme name, or no space. All must get 401, while the last check shows the same token works
  // after "Bearer ".
  for (std::string h : {"bearer " + token, "Bearer  " + token, "Token " + token, "Bearer" + token}) {
    // Sent raw so that the header goes out exactly as written. Connection: close asks the server
    // to end the connection after its answer.
    std::string raw = s().raw("GET /api/me HTTP/1.1\r\nAuthorization: " + h + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.find("401 Unauthorized"), std::string::npos) << h;
  }
  EXPECT_EQ(s().get("/api/me", token).status, 200);
}

TEST_F(Frame, PagesAndAssets) {
  // same_as compares bodies. A query string is ignored, extra directories serve the file named by
  // the last segment, and rider.html under /static gives the page's bytes as octet-stream. Encoded
  // or backslash traversal, a bare "..", and the directory itself give a JSON 404.
  struct Case {
    std::string path;
    int status;
    std::string ctype, same_as;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "/rider"},
      {"/rider?tab=1", 200, "text/html; charset=utf-8", "/rider"},
      {"/driver", 200, "text/html; charset=utf-8", ""},
      {"/console", 200, "text/html; charset=utf-8", ""},
      {"/static/style.css", 200, "text/css", ""},
      {"/static/api.js", 200, "application/javascript", ""},
      {"/static/a/b/api.js", 200, "application/javascript", "/static/api.js"},
      {"/static/../static/map.js", 200, "application/javascript", "/static/map.js"},
      {"/static/rider.html", 200, "application/octet-stream", "/rider"},
      {"/static/", 404, "application/json", ""},
      {"/static/..", 404, "application/json", ""},
      {"/static/missing.js", 404, "application/json", ""},
      {"/static/..%2f..%2fdata%2froads.json", 404, "application/json", ""},
      {"/static/..\\data\\roads.json", 404, "application/json", ""},
  };
  for (const auto& c : cases) {
    Response r = s().get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.header("Content-Type"), c.ctype) << c.path;
    if (!c.same_as.empty()) {
      EXPECT_EQ(r.body, s().get(c.same_as).body) << c.path;
    }
  }
}

TEST_F(Frame, PersistentConnectionsCarryManyRequests) {
  // Three pipelined requests in one write. The login's Content-Length of 2 frames "{}", so the
  // third request starts right after it. Its Connection: close ends the exchange.
  std::string three = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"
                      "POST /api/login HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"
                      "GET /nope HTTP/1.1\r\nConnection: close\r\n\r\n";
  std::string all = s().raw(three, false);
  EXPECT_NE(all.find("200 OK"), std::string::npos);
  EXPECT_NE(all.find("401 Unauthorized"), std::string::npos);
  EXPECT_NE(all.find("404 Not Found"), std::string::npos);
  // HTTP/1.0 without keep-alive ends after one answer: the second is never read.
  std::string old = s().raw("GET /api/health HTTP/1.0\r\n\r\nGET /api/health HTTP/1.0\r\n\r\n", false);
  EXPECT_EQ(old.find("HTTP/1.1 200 OK"), 0u);
  EXPECT_EQ(old.find("HTTP/1.1 200 OK", 1), std::string::npos);
  // With keep-alive the first answer leaves the connection open. The second request, with no
  // keep-alive, then ends it.
  std::string kept = s().raw("GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                             "GET /api/health HTTP/1.0\r\n\r\n", false);
  EXPECT_NE(kept.find("HTTP/1.1 200 OK", 1), std::string::npos);
}

TEST_F(Frame, LayerRefusals) {
  // The PUT gets 501 and the close, so the GET pipelined behind it is never answered.
  std::string put = s().raw("PUT /api/health HTTP/1.1\r\n\r\nGET /api/health HTTP/1.1\r\n\r\n", false);
  EXPECT_EQ(put.find("HTTP/1.1 501 Not Implemented"), 0u) << put;
  EXPECT_EQ(put.find("200 OK"), std::string::npos);  // closed after the refusal
  std::string garbage = s().raw("this is not http\r\n\r\n", false);
  EXPECT_EQ(garbage.find("HTTP/1.1 400 Bad Request"), 0u) << garbage;
  std::string bad_header = s().raw("GET /api/health HTTP/1.1\r\nno colon here\r\n\r\n", false);
  EXPECT_EQ(bad_header.find("HTTP/1.1 400 Bad Request"), 0u) << bad_header;
  // Transfer codings are not supported: 501, and the chunk data is never
  // taken for a request (see the hostile-traffic suite for more).
  std::string chunked = s().raw("POST /api/register HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5\r\nhello\r\n0\r\n\r\n", false);
  EXPECT_EQ(chunked.find("HTTP/1.1 501 Not Implemented"), 0u) << chunked;
  // No second status line appears, so the chunk bytes after the headers were not parsed as a
  // request.
  EXPECT_EQ(chunked.find("HTTP/1.1", 1), std::string::npos) << chunked;
  // A GET's body is read and dropped.
  EXPECT_EQ(s().raw("GET /api/health HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc").find("HTTP/1.1 200 OK"), 0u);
  // A Content-Length that is not one value of digits: 400, then the close.
  std::string bad_length = s().raw("POST /api/login HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}", false);
  EXPECT_EQ(bad_length.find("HTTP/1.1 400 Bad Request"), 0u) << bad_length;
  // The 400 body is plain text after the blank line, naming the Content-Length rule.
  EXPECT_TRUE(bad_length.ends_with("\r\n\r\n400 Bad Request: Content-Length must be one decimal number\n"))
      << bad_length;
  EXPECT_EQ(s().get("/api/health").status, 200);  // and the server carries on
}

TEST_F(Frame, MapdataIsTheLoadedDataSet) {
  // The counts and bounds tie this test to one data set. Replacing the data file means updating
  // them here.
  Response r = s().get("/api/mapdata");
  ASSERT_EQ(r.status, 200);
  auto j = r.json().as_object();
  std::vector<std::string> keys;
  for (const auto& kv : j) keys.emplace_back(kv.key());
  // Key order is checked as well as the keys, since the body is compared as bytes elsewhere.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "license", "bounds", "nodes", "edges", "street_names"}));
  EXPECT_EQ(j.at("nodes").as_array().size(), 2118u);
  EXPECT_EQ(j.at("edges").as_array().size(), 2174u);
  EXPECT_EQ(j.at("street_names").as_array().size(), 244u);
  EXPECT_EQ(r.body.find(R"("bounds": [39.160345, -77.209298, 39.185634, -77.178984])") != std::string::npos, true);

  // The kept encoding goes out whole for every answer, framed by its
  // Content-Length, with the next answer right behind it on one connection.
  std::string two = s().raw("GET /api/mapdata HTTP/1.1\r\n\r\n"
                            "GET /api/mapdata HTTP/1.1\r\nConnection: close\r\n\r\n",
                            false);
  // Searching from 1 skips the first status line at offset 0 and finds where the second answer
  // begins.
  auto second = two.find("HTTP/1.1 200 OK", 1);
  ASSERT_NE(second, std::string::npos);
  for (std::string one : {two.substr(0, second), two.substr(second)}) {
    // The body starts after the first blank line. Because the first slice ends exactly at the
    // second status line, equality with r.body also shows that no bytes were added or dropped
    // between the two answers.
    auto body_at = one.find("\r\n\r\n") + 4;
    EXPECT_NE(one.find("Content-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(one.substr(body_at) == r.body);
  }
}

}  // namespace
}  // namespace cv::test
