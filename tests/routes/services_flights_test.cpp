/*
 * Tests the flight, airport, airline and booking routes, first against one server and signed-in
 * rider shared by a whole suite, then against servers on private copies of the platform folder
 * whose data files are rewritten during the test. Answers are mostly compared byte for byte, which
 * fixes member order, spacing and number formatting as well as content. The shared suite keeps one
 * server for all its tests, so anything a test writes stays for later tests in that suite. The
 * data tests rewrite files through helpers that force the modification time forward, because the
 * server notices a changed file by it.
 */
#include "support/services_support.h"
#include "support/route_server.h"

#include "json/json_write.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace cv::test::services {
namespace {

namespace fs = std::filesystem;

// Collects each airport's code in answer order; a body without an "airports" array makes the parse
// or lookup throw.
std::vector<std::string> codes(const Response& r) {
  std::vector<std::string> out;
  boost::json::value answer = r.json();
  for (const auto& a : answer.at("airports").as_array()) out.emplace_back(a.at("code").as_string());
  return out;
}

// Reads the file as raw bytes; a file that cannot be opened yields an empty string.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rewrites a file and moves its modification time on, so that even a change
// that keeps the size is seen within one clock tick of the file system.
void rewrite(const std::string& path, const std::string& text) {
  // Starting from the old time rather than the clock means back-to-back rewrites still get
  // strictly later times, two seconds apart; a new file starts from now.
  auto before = fs::exists(path) ? fs::last_write_time(path) : fs::file_time_type::clock::now();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::last_write_time(path, before + std::chrono::seconds(2));
}

// Creates the server and rider token once per suite and deletes them after the suite's last test,
// token before server.
class ServicesFlights : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new RouteServer();
    token = new std::string(server->signup("rider", "air@x"));
  }
  static void TearDownTestSuite() {
    delete token;
    delete server;
  }
  // Every call through this helper carries the rider's token; the unauthenticated check calls the
  // server directly.
  Response get(const std::string& path) { return server->get(path, *token); }
  static RouteServer* server;
  static std::string* token;
};
RouteServer* ServicesFlights::server = nullptr;
std::string* ServicesFlights::token = nullptr;

// Lower-case codes come back upper-cased as IAD and LAX, and the exact text pins four flights with
// their keys, times, durations and prices.
TEST_F(ServicesFlights, WorkedExampleFromSmallLetters) {
  Response r = get("/api/flights/search?from=iad&to=lax&date=2026-11-20");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string notice =
      "\"demo\": true, \"notice\": \"DEMO schedule-shaped result. Not real inventory. No live airline reservation "
      "system is connected in v0.\"}";
  // Builds one flight's text; the shared notice closes the object.
  auto flight = [&](const char* key, const char* code, const char* airline, const char* dep, const char* arr,
                    int mins, int cents) {
    return std::string("{\"flight_key\": \"") + key + "\", \"airline_code\": \"" + code + "\", \"airline\": \"" +
           airline + "\", \"from\": \"IAD\", \"to\": \"LAX\", \"date\": \"2026-11-20\", \"depart\": \"" + dep +
           "\", \"arrive\": \"" + arr + "\", \"duration_min\": " + std::to_string(mins) +
           ", \"price_cents\": " + std::to_string(cents) + ", " + notice;
  };
  EXPECT_EQ(r.body, "{\"flights\": [" +
                        flight("DEMO-B65808-IAD-LAX-2026-11-20", "B6", "JetBlue Airways", "12:46", "17:14", 268, 46608) +
                        ", " +
                        flight("DEMO-AY4927-IAD-LAX-2026-11-20", "AY", "Finnair", "07:38", "09:05", 87, 12527) + ", " +
                        flight("DEMO-G34046-IAD-LAX-2026-11-20", "G3", "GOL Linhas Aereas", "16:29", "19:55", 206,
                               20446) +
                        ", " +
                        flight("DEMO-GA3165-IAD-LAX-2026-11-20", "GA", "Garuda Indonesia", "11:20", "16:45", 325,
                               28365) +
                        "], \"demo\": true}");
}

// The helper records a failure and hands back a null value when the status is not 200.
TEST_F(ServicesFlights, OtherExamplesAndCodeRules) {
  auto first = [&](const std::string& query) {
    Response r = get("/api/flights/search?" + query);
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return r.status == 200 ? r.json().at("flights").at(0) : boost::json::value();
  };
  auto et = first("from=IAD&to=LAX&date=2026-11-25");
  EXPECT_EQ(et.at("flight_key"), "DEMO-ET3498-IAD-LAX-2026-11-25");
  EXPECT_EQ(et.at("depart"), "18:59");
  EXPECT_EQ(et.at("duration_min"), 358);
  // Departure 18:59 plus 358 minutes (5 h 58 min) reaches 24:57, which wraps to 00:57 with no
  // change of date in the answer.
  EXPECT_EQ(et.at("arrive"), "00:57");
  // A missing date and an empty date both leave the key ending in a bare hyphen.
  EXPECT_EQ(first("from=BWI&to=JFK").at("flight_key"), "DEMO-CX8831-BWI-JFK-");
  EXPECT_EQ(first("from=BWI&to=JFK&date=").at("flight_key"), "DEMO-CX8831-BWI-JFK-");
  // An unknown code still gets four flights, so codes are checked only for form, not against the
  // airport list.
  EXPECT_EQ(get("/api/flights/search?from=ZZZ&to=ZZZ").json().at("flights").as_array().size(), 4u);
  // Full Unicode upper-casing decides the length: "ß" becomes "SS", "ﬃ" becomes "FFI".
  auto sharp = first("from=%C3%9Fa&to=%EF%AC%83&date=d");
  EXPECT_EQ(sharp.at("from"), "SSA");
  EXPECT_EQ(sharp.at("to"), "FFI");
  EXPECT_EQ(first("from=%C3%A5%C3%A4%C3%B6&to=lax").at("from"), "\xC3\x85\xC3\x84\xC3\x96");  // ÅÄÖ
  // Ill-formed UTF-8 counts as U+FFFD; the answer stays valid JSON.
  EXPECT_EQ(first("from=%FFab&to=lax&date=%FE").at("from"), "\xEF\xBF\xBD" "AB");
  // Refused: two letters, one side missing, nothing at all, four letters, "ß" alone (upper-cased
  // to two letters), and codes containing a space.
  for (const char* query : {"from=IA&to=LAX", "from=IAD", "to=LAX", "", "from=IADX&to=LAX", "from=%C3%9F&to=LAX",
                            "from=I%20D&to=LA"})
    expect_error(get(std::string("/api/flights/search?") + query), 400, "NEED_IATA_CODES");
  expect_error(server->get("/api/flights/search?from=IAD&to=LAX"), 401, "AUTH_REQUIRED");
}

TEST_F(ServicesFlights, AirportSearchExamples) {
  // The order here is not alphabetical (DCA comes last), so the test fixes the server's own
  // ranking.
  EXPECT_EQ(codes(get("/api/airports?q=washington")), (std::vector<std::string>{"BWI", "IAD", "KLS", "MNZ", "DCA"}));
  EXPECT_EQ(codes(get("/api/airports?q=dulles")), std::vector<std::string>{"IAD"});
  EXPECT_EQ(codes(get("/api/airports?q=DULLES")), std::vector<std::string>{"IAD"});
  EXPECT_EQ(codes(get("/api/airports?q=LAX")), std::vector<std::string>{"LAX"});
  EXPECT_EQ(codes(get("/api/airports?q=lax")), std::vector<std::string>{"LAX"});
  auto sea = codes(get("/api/airports?q=sea"));
  ASSERT_EQ(sea.size(), 10u);
  EXPECT_EQ(sea.front(), "PAE");
  // With no usable query the first 25 airports are listed, starting with ABR.
  for (const char* path : {"/api/airports", "/api/airports?q=", "/api/airports?x=1"}) {
    auto first = codes(get(path));
    ASSERT_EQ(first.size(), 25u) << path;
    EXPECT_EQ(first.front(), "ABR");
  }
  auto abr = get("/api/airports?q=aberdeen%20regional").json().at("airports").at(0);
  // Pins member order and how the coordinates are printed.
  EXPECT_EQ(cv::json::dump(abr),
            R"({"code": "ABR", "name": "Aberdeen Regional Airport", "city": "Aberdeen", "country": "US", )"
            R"("lat": 45.4491, "lon": -98.4218, "type": "medium"})");
  // Letters beyond ASCII are lower-cased by Unicode rules on both sides.
  EXPECT_EQ(codes(get("/api/airports?q=%C5%8Dzora")), std::vector<std::string>{"MMB"});    // ōzora
  EXPECT_EQ(codes(get("/api/airports?q=%C5%8CZORA")), std::vector<std::string>{"MMB"});    // ŌZORA
  EXPECT_EQ(codes(get("/api/airports?q=WE%E1%BA%9ELING")), std::vector<std::string>{"OBF"});  // WEẞLING
  EXPECT_EQ(codes(get("/api/airports?q=%C4%B0")), (std::vector<std::string>{"IST", "ISL", "UAB"}));  // İ
  // Any content is searched safely.
  for (const char* q : {"%FF", "%00", "%ED%A0%80", "%F0%9F%9A%95", "%22%5C", "%E2%80%AE", "a%00b"}) {
    Response r = get(std::string("/api/airports?q=") + q);
    EXPECT_EQ(r.status, 200) << q;
    EXPECT_EQ(r.body, "{\"airports\": []}") << q;
  }
}

TEST_F(ServicesFlights, AirlinesAreTheWholeFile) {
  Response r = get("/api/airlines");
  ASSERT_EQ(r.status, 200);
  // The body equals the file re-serialized by the server's writer, so the file's own whitespace
  // does not matter.
  auto file = boost::json::parse(read_text(platform_dir() + "/data/airlines.json"));
  EXPECT_EQ(r.body, cv::json::dump(file));
  EXPECT_EQ(keys(r.json()), "airlines,license_note,source");
  EXPECT_EQ(r.json().at("airlines").as_array().size(), 79u);
}

TEST_F(ServicesFlights, BookingsAreDemoRecords) {
  // A second account, so that ids can be seen running on across users while each user's list stays
  // their own.
  std::string other = server->signup("driver", "book2@x");
  const std::string notice = R"("demo": true, "notice": "DEMO booking record only. No airline was charged and no seat exists."})";
  auto book = [&](const std::string& body, const std::string& token) {
    Response r = server->post("/api/flights/book", body, token);
    return std::to_string(r.status) + " " + r.body;
  };
  std::string key(get("/api/flights/search?from=IAD&to=LAX&date=2026-11-20").json().at("flights").at(0).at("flight_key").as_string());
  EXPECT_EQ(book(R"({"flight_key": ")" + key + R"("})", *token), "201 {\"id\": 1, " + notice);
  EXPECT_EQ(book(R"({"flight_key": ")" + key + R"("})", *token), "201 {\"id\": 2, " + notice);
  EXPECT_EQ(book(R"({"flight_key": "DEMO-anything"})", other), "201 {\"id\": 3, " + notice);
  // Only a string key starting with "DEMO-" in capitals was accepted above; lower case, bare
  // "DEMO", empty, missing, a number, an array and null all get the same error.
  for (const char* body : {R"({"flight_key": "demo-x"})", R"({})", R"({"flight_key": ""})", R"({"flight_key": "DEMO"})",
                           R"({"flight_key": 5})", R"({"flight_key": ["DEMO-x"]})", R"({"flight_key": null})"})
    EXPECT_EQ(book(body, *token), R"(400 {"error": "ONLY_DEMO_FLIGHTS_IN_V0"})") << body;
  // Newest booking first (id 2 before id 1), and the demo flag comes back as the integer 1.
  auto mine = get("/api/flights/mine").json().at("bookings").as_array();
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(keys(mine[0]), "id,user_id,flight_key,demo,created");
  EXPECT_EQ(mine[0].at("id"), 2);
  EXPECT_EQ(mine[1].at("id"), 1);
  EXPECT_EQ(mine[0].at("demo"), 1);
  EXPECT_EQ(mine[0].at("flight_key"), key.c_str());
  EXPECT_EQ(server->get("/api/flights/mine", other).json().at("bookings").as_array().size(), 1u);
}

// A server on a private copy of the platform folder, whose data files a test
// may change, and a signed-in rider.
class ServicesFlightsData : public ::testing::Test {
 protected:
  static ServerOptions on(const std::string& platform) {
    ServerOptions o;
    o.platform = platform;
    return o;
  }
  // Members initialize in declaration order: the copy, then its folder, then a server on it, then
  // a signed-in token; reordering them would use a folder or server not yet made.
  PlatformCopy copy;
  const std::string platform = copy.dir;
  RouteServer s{on(platform)};
  const std::string t = s.signup("rider", "r@x");
  const std::string airports = platform + "/data/airports.json";
};

// The data sets are kept parsed, but a changed file counts from the next request.
TEST_F(ServicesFlightsData, ChangedFilesTakeEffectAtTheNextRequest) {
  const std::string airlines = platform + "/data/airlines.json";
  const std::string original = read_text(airports);
  EXPECT_EQ(codes(s.get("/api/airports?q=aberdeen%20regional", t)), std::vector<std::string>{"ABR"});

  // The same size, another name: only the modification time tells.
  std::string renamed = original;
  // Both names are 17 characters, so the file size stays the same.
  renamed.replace(renamed.find("Aberdeen Regional"), 17, "Zyxwvuts Regional");
  ASSERT_EQ(renamed.size(), original.size());
  rewrite(airports, renamed);
  EXPECT_EQ(codes(s.get("/api/airports?q=zyxwvuts", t)), std::vector<std::string>{"ABR"});
  EXPECT_TRUE(codes(s.get("/api/airports?q=aberdeen%20regional", t)).empty());

  // A file that a fresh read would give: the answer equals it.
  rewrite(airports, R"({"airports": [{"code": "QQQ", "name": "Test \u00d6", "city": "", "lat": 1, "x": [1.5e300]}]})");
  // The answer is the new file as re-serialized: 1.5e300 comes back as 1.5e+300, and the query "ö"
  // finds "Ö" through lower-casing.
  EXPECT_EQ(s.get("/api/airports?q=%C3%B6", t).body,
            R"({"airports": [{"code": "QQQ", "name": "Test \u00d6", "city": "", "lat": 1, "x": [1.5e+300]}]})");
  // A truncated file and a missing file each give 500; putting the original back serves it again.
  rewrite(airports, "{\"airports\": [");
  expect_error(s.get("/api/airports", t), 500, "SERVER");
  fs::remove(airports);
  expect_error(s.get("/api/airports", t), 500, "SERVER");
  rewrite(airports, original);
  EXPECT_EQ(codes(s.get("/api/airports", t)).front(), "ABR");

  // The airline list decides the generator's airlines by position.
  rewrite(airlines, R"({"airlines": [["ZZ", "Only Air", "XX"]], "source": "test"})");
  // The first flight keeps its number 5808 but now takes the only airline in the list.
  Response r = s.get("/api/flights/search?from=IAD&to=LAX&date=2026-11-20", t);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("flights").at(0).at("flight_key"), "DEMO-ZZ5808-IAD-LAX-2026-11-20");
  EXPECT_EQ(s.get("/api/airlines", t).body, R"({"airlines": [["ZZ", "Only Air", "XX"]], "source": "test"})");
  rewrite(airlines, R"({"airlines": []})");
  // An empty airline list breaks only the search; airport answers still come from their own file.
  expect_error(s.get("/api/flights/search?from=IAD&to=LAX", t), 500, "SERVER");
  EXPECT_EQ(codes(s.get("/api/airports?q=dulles", t)), std::vector<std::string>{"IAD"});
}

// Requests on many connections while the file is replaced (atomically, as an
// update should be): every answer is whole, from the old file or the new one.
TEST_F(ServicesFlightsData, ConcurrentRequestsWhileTheFileIsReplaced) {
  const std::string old_text = read_text(airports);
  const std::string new_text = R"({"airports": [{"code": "SEA", "name": "Only Sea", "city": "Seattle"}]})";
  const std::string old_answer = s.get("/api/airports?q=sea", t).body;
  const std::string new_answer = R"({"airports": [{"code": "SEA", "name": "Only Sea", "city": "Seattle"}]})";
  ASSERT_NE(old_answer, new_answer);
  // Writing a side file and renaming it over the real one means a reader opens either the whole
  // old file or the whole new one; each swap gets its own later time.
  auto replace = [&](const std::string& text, int step) {
    std::string tmp = airports + ".new";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(tmp, fs::file_time_type::clock::now() + std::chrono::seconds(step));
    fs::rename(tmp, airports);
  };
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        try {
          Response r = s.get("/api/airports?q=sea", t);
          // A non-200 status or a body that is neither complete answer counts as bad.
          if (r.status != 200 || (r.body != old_answer && r.body != new_answer)) ++bad;
        } catch (const std::exception&) {
          ++bad;  // no complete answer
        }
      }
    });
  std::atomic<bool> running{true};
  std::thread replacer([&] {
    // Alternates the new and old files until every client has finished.
    for (int k = 1; running; ++k) replace(k % 2 ? new_text : old_text, k % 1000);
  });
  for (auto& c : clients) c.join();
  running = false;
  replacer.join();
  EXPECT_EQ(bad.load(), 0);
  // A step of 2000 seconds is later than any time the loop set, so this last file is certain to be
  // seen as newest.
  replace(new_text, 2000);
  EXPECT_EQ(s.get("/api/airports?q=sea", t).body, new_answer);
}

}  // namespace
}  // namespace cv::test::services
