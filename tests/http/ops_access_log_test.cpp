// The access log: a line per answered request with what the table below
// expects, nothing secret in any line, and a new file after SIGHUP.
#include "http/ops_support.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

namespace cv::test {
namespace {

// Splits the text at newlines and parses each piece as one JSON object. Text that is not JSON, or
// a line that is not an object, makes boost::json throw rather than being skipped.
std::vector<boost::json::object> lines_of(const std::string& text) {
  std::vector<boost::json::object> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(boost::json::parse(line).as_object());
  return out;
}

// Polls through eventually until the file holds at least n newline characters, then parses it. The
// result can hold more than n lines. It stays empty if eventually gives up, which the size check
// after the call then reports.
std::vector<boost::json::object> wait_for_lines(const std::string& path, std::size_t n) {
  std::vector<boost::json::object> got;
  eventually([&] {
    std::string text = file_text(path);
    // Counting '\n' keeps a last line that has no newline yet from counting toward n.
    if (std::count(text.begin(), text.end(), '\n') < static_cast<long>(n)) return false;
    got = lines_of(text);
    return true;
  });
  return got;
}

TEST(AccessLog, OneLinePerRequestWithRouteStatusBytesAndCallerButNoSecret) {
  const std::string dir = make_temp_dir();
  const std::string log = dir + "/access.log";
  ServerOptions o;
  o.env["CORVANTIS_ACCESS_LOG"] = server_path_form(log);
  TestServer s(o);
  const std::string email = "log.person@example.com", name = "Ottoline Logperson", password = "password123";
  const std::string token = s.signup("rider", email, name);
  // The account id is compared against the "account" field of every signed-in line below.
  const std::int64_t me = s.get("/api/me", token).json().at("id").as_int64();
  const std::string login = "{\"email\": \"" + email + "\", \"password\": \"" + password + "\"}";
  const std::string share_token = "q7Xb2shareLinkTokenNeverLogged";

  // The path field is what the log must show for the target. In the sample rows the query string
  // is dropped ("/api/me?email=..." logs "/api/me") and the share token is replaced by "{token}".
  struct Case {
    std::string method, target, token, body;
    const char* route;  // nullptr: no route matched
    std::string path;
    int status;
    bool signed_in;
  };
  // The last target carries quotes, the UTF-8 bytes C3 A4 and a backslash, so its path only
  // matches if the log escapes them as valid JSON.
  const std::vector<Case> cases = {
      {"GET", "/api/health", "", "", "/api/health", "/api/health", 200, false},
      {"GET", "/api/me", token, "", "/api/me", "/api/me", 200, true},
      {"GET", "/api/me?email=" + email, "", "", "/api/me", "/api/me", 401, false},
      {"GET", "/api/trip/987654", token, "", "/api/trip/{id}", "/api/trip/987654", 404, true},
      {"POST", "/api/login", "", login, "/api/login", "/api/login", 200, false},
      {"POST", "/api/trip/5/accept", token, "{}", "/api/trip/{id}/{action}", "/api/trip/5/accept", 404, true},
      {"GET", "/api/admin/overview", token, "", "/api/admin/overview", "/api/admin/overview", 403, false},
      {"GET", "/api/share/" + share_token, "", "", "/api/share/{token}", "/api/share/{token}", 404, false},
      {"GET", "/no/\"such\"/p\xc3\xa4ge\\", "", "", nullptr, "/no/\"such\"/p\xc3\xa4ge\\", 404, false},
  };
  // Holds the byte count each client received, headers included; each log line's "bytes" must
  // equal it.
  std::vector<std::size_t> sizes;
  for (const Case& c : cases) {
    Peer p(s.port());
    // The request is written by hand so the target reaches the server byte for byte. "Connection:
    // close" lets read_to_close end at the server's close.
    std::string raw = c.method + " " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (!c.token.empty()) raw += "Authorization: Bearer " + c.token + "\r\n";
    // Content-Length is always sent, as 0 when there is no body.
    raw += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    p.send(raw);
    ASSERT_TRUE(p.read_to_close());
    ASSERT_EQ(statuses(p.received), std::vector<int>{c.status}) << c.target << "\n" << p.received;
    sizes.push_back(p.received.size());
  }
  // Lines of the sign-up and the /api/me above come first. A line is
  // written once its answer has left, so the next request's line may come
  // before it: the lines are put in the order the requests were read.
  const std::size_t before = 2;
  // Waits for 2 + 9 = 11 lines: the sign-up, the first /api/me and one for each case.
  auto lines = wait_for_lines(log, before + cases.size());
  // The stamps have a fixed width (six fractional digits, trailing Z), so string order is time
  // order. A stable sort keeps file order for equal stamps.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return a.at("time").as_string() < b.at("time").as_string();
  });
  ASSERT_EQ(lines.size(), before + cases.size()) << file_text(log);
  const std::regex TIME(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto& l = lines[before + i];
    SCOPED_TRACE(c.target);
    EXPECT_TRUE(std::regex_match(std::string(l.at("time").as_string()), TIME)) << l.at("time");
    EXPECT_EQ(l.at("method"), c.method.c_str());
    if (c.route) EXPECT_EQ(l.at("route"), c.route);
    else EXPECT_TRUE(l.at("route").is_null());
    EXPECT_EQ(l.at("path"), c.path.c_str());
    EXPECT_EQ(l.at("status"), c.status);
    EXPECT_EQ(l.at("bytes").as_int64(), static_cast<std::int64_t>(sizes[i]));
    EXPECT_GE(l.at("duration_us").as_int64(), 0);
    // The 403 admin request carries a token but is not signed_in, and the last branch skips it, so
    // "account" may or may not be present there.
    if (c.signed_in) {
      EXPECT_EQ(l.at("account"), me);
    } else if (c.status != 403) {
      EXPECT_FALSE(l.contains("account"));
    }
  }
  // The search covers the whole file, including the sign-up and login lines. "email=" catches a
  // query string that leaked into the log.
  const std::string text = file_text(log);
  for (const std::string& secret : {token, password, email, name, share_token, std::string("email=")})
    EXPECT_EQ(text.find(secret), std::string::npos) << "the log holds '" << secret << "'";
  std::filesystem::remove_all(dir);
}

TEST(AccessLog, HangUpSignalReopensTheFile) {
  if (server_is_windows()) GTEST_SKIP() << "SIGHUP is Linux's";
  const std::string dir = make_temp_dir();
  const std::string log = dir + "/access.log";
  ServerOptions o;
  // Only reached off Windows, so the plain path is used without server_path_form.
  o.env["CORVANTIS_ACCESS_LOG"] = log;
  TestServer s(o);
  ASSERT_EQ(s.get("/api/health").status, 200);
  ASSERT_EQ(wait_for_lines(log, 1).size(), 1u);
  // The server's open handle follows the renamed file, so writes keep landing in access.log.1
  // until it reopens.
  std::filesystem::rename(log, log + ".1");  // as logrotate does
  s.signal(SIGHUP);
  // Until the reopen the lines still go to the renamed file; after it, to a new one.
  ASSERT_TRUE(eventually([&] {
    EXPECT_EQ(s.get("/api/health").status, 200);
    return std::filesystem::exists(log);
  }));
  // Sent only after the new file exists, so this unique path must appear in it and not in
  // access.log.1.
  ASSERT_EQ(s.get("/no/such/page").status, 404);
  ASSERT_TRUE(eventually([&] { return file_text(log).find("/no/such/page") != std::string::npos; }));
  EXPECT_EQ(file_text(log + ".1").find("/no/such/page"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cv::test
