// corvantis-city against a real server: a small city whose trips all settle
// and whose report matches the store, accounts kept for the next run, and
// the failures that end a run with a message.
#include "city/city_process.h"
#include "support/test_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace cv::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using std::chrono::seconds;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "city-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

std::string url_of(const TestServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

std::uint64_t u64(const json::object& o, const char* name) { return o.at(name).to_number<std::uint64_t>(); }

// Tokens kept in a state file (drivers and riders).
long kept_tokens(const std::string& state_path) {
  std::ifstream in(state_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  boost::system::error_code ec;
  auto v = json::parse(text, ec);  // mid-run the file is always whole: written aside, then renamed
  if (ec) return -1;
  long n = 0;
  for (const char* list : {"drivers", "riders"})
    for (const auto& a : v.at(list).as_array()) n += !a.at("token").as_string().empty();
  return n;
}

// The report against the store: the trips the store gained during the run
// are the trips the report counts, by final status, and nothing else; the
// report's own sums agree (routes with requests, minutes with totals).
void expect_report_matches_store(const json::object& report, const std::map<std::string, long>& before,
                                 const std::map<std::string, long>& after, const std::string& out) {
  const auto& trips = report.at("trips").as_object();
  const std::map<std::string, long> reported = {{"COMPLETED", u64(trips, "completed")},
                                                {"CANCELLED", u64(trips, "cancelled")},
                                                {"NO_DRIVERS", u64(trips, "no_drivers")}};
  long gained = 0;
  for (const auto& [status, n] : after) {
    const long added = n - (before.count(status) ? before.at(status) : 0);
    gained += added;
    if (added > 0) {
      EXPECT_TRUE(reported.count(status)) << status << " " << added;
    }
  }
  for (const auto& [status, n] : reported)
    EXPECT_EQ((after.count(status) ? after.at(status) : 0) - (before.count(status) ? before.at(status) : 0), n)
        << status << "\n" << out;
  EXPECT_EQ(gained, static_cast<long>(u64(trips, "requested")));

  // A route's count is of its answers; requests that got none are its
  // errors' "no answer".
  std::uint64_t requests = 0, failed = 0;
  for (const auto& r : report.at("routes").as_array()) {
    const auto& route = r.as_object();
    const auto& errors = route.at("errors").as_object();
    requests += u64(route, "count") + (errors.contains("no answer") ? u64(errors, "no answer") : 0);
    failed += u64(route, "failed");
  }
  EXPECT_EQ(requests, u64(report.at("requests").as_object(), "total"));
  EXPECT_EQ(failed, u64(report.at("requests").as_object(), "failed"));
  for (const char* event : {"requested", "offered", "accepted", "completed", "cancelled", "no_drivers"}) {
    std::uint64_t sum = 0;
    for (const auto& m : trips.at("per_minute").as_array()) sum += u64(m.as_object(), event);
    EXPECT_EQ(sum, u64(trips, event)) << event;
  }
}

// The browser tests' simulation speed: a trip drives in seconds. The apps'
// own clock runs four times as fast, so two city minutes last 30 seconds.
// The same city runs on one thread of apps, then on three with the accounts
// kept from the first run.
TEST(CityRun, SmallCitySettlesEveryTripOnOneThreadOrThreeMatchingTheStoreAndReusesItsAccounts) {
  ServerOptions so;
  so.sim_speed = 400;
  so.env["CORVANTIS_OFFER_SECONDS"] = "3";  // offers that drivers ignore lapse
  TestServer s(so);
  TempDir t;
  long users = 0, tokens = 0;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    const std::string report_path = t.file(std::string("report-") + threads + ".json");
    std::vector<std::string> args = {"--url", url_of(s), "--state", t.file("state.json"), "--drivers", "10",
                                     "--riders", "20", "--pace", "4", "--threads", threads};
    for (const char* a : {"--minutes", "2", "--trips-per-minute", "10", "--consoles", "1", "--decline-share", "0.2",
                          "--cancel-share", "0.3", "--ignore-share", "0.3", "--quote-share", "0.5",
                          "--settle-seconds", "240", "--report"})
      args.push_back(a);
    args.push_back(report_path);
    const auto before = trips_by_status(s.db_path());
    const long lapsed_before = count_rows(s.db_path(), "audit WHERE action='trip_offer_expired'");
    const CityRun run = run_city(args, seconds(600));
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto report = read_json(report_path);
    const auto& trips = report.at("trips").as_object();
    EXPECT_EQ(u64(trips, "unsettled"), 0u) << run.out;
    EXPECT_EQ(u64(report.at("requests").as_object(), "failed"), 0u) << run.out;
    EXPECT_EQ(u64(report.at("program").as_object(), "program_faults"), 0u) << run.err;
    EXPECT_GT(u64(trips, "completed"), 0u) << run.out;
    // Lapsed offers are counted as the ignoring drivers see them go, never more
    // than the store's; the pickups followed have a distance and a time.
    EXPECT_LE(static_cast<long>(u64(trips, "offers_expired")),
              count_rows(s.db_path(), "audit WHERE action='trip_offer_expired'") - lapsed_before);
    const auto& pickup = trips.at("pickup").as_object();
    EXPECT_GT(u64(pickup, "count"), 0u) << run.out;
    EXPECT_GT(pickup.at("mean_s").to_number<double>(), 0) << run.out;
    expect_report_matches_store(report, before, trips_by_status(s.db_path()), run.out);

    // The apps polled the pages' routes.
    std::set<std::string> routes;
    for (const auto& r : report.at("routes").as_array()) routes.insert(std::string(r.at("route").as_string()));
    for (const char* r : {"GET /api/positions?box", "GET /api/trip/{id}", "GET /api/trips/mine", "GET /api/me",
                          "GET /api/admin/overview", "GET /api/positions", "GET /api/admin/safety",
                          "GET /api/admin/food", "POST /api/trip/{id}/accept", "POST /api/trip/{id}/complete",
                          "POST /api/trip/{id}/rate", "POST /api/quote"})
      EXPECT_TRUE(routes.count(r)) << r;
    EXPECT_NE(run.out.find("p99 ms"), std::string::npos);

    if (std::string(threads) == "1") {
      users = count_rows(s.db_path(), "users");
      tokens = count_rows(s.db_path(), "tokens");
      continue;
    }
    // The second run signs nobody in and registers nobody: the same accounts
    // and tokens, checked with GET /api/me. Its apps ran on three threads
    // beside the one that leads the run.
    EXPECT_EQ(count_rows(s.db_path(), "users"), users);
    EXPECT_EQ(count_rows(s.db_path(), "tokens"), tokens);
    EXPECT_EQ(run.err.find("Creating accounts"), std::string::npos) << run.err;
    EXPECT_GE(run.peak_threads, 4);
  }
}

// A set-up stopped half-way keeps the accounts made so far; the next run
// makes only the rest, whatever was in flight at the stop.
TEST(CityRun, StoppedSetUpLeavesAUsableStateFile) {
  TestServer s;
  TempDir t;
  const std::string state = t.file("state.json");
  const std::vector<std::string> args = {"--url",    url_of(s), "--state",   state,       "--drivers", "0",
                                         "--riders", "40",      "--minutes", "0.05",      "--consoles", "0"};
  const CityRun stopped = run_city(args, seconds(300), [&] { return fs::exists(state) && kept_tokens(state) >= 4; });
  EXPECT_EQ(stopped.exit_code, 1) << stopped.err;
  EXPECT_NE(stopped.err.find("stopped during the set-up"), std::string::npos) << stopped.err;
  const long kept = kept_tokens(state);
  EXPECT_GE(kept, 4);
  EXPECT_LT(kept, 40);

  const CityRun rest = run_city(args, seconds(300));
  ASSERT_EQ(rest.exit_code, 0) << rest.err;
  EXPECT_EQ(kept_tokens(state), 40);
  EXPECT_EQ(count_rows(s.db_path(), "users"), 41);  // the 40 riders and the administrator
}

TEST(CityRun, FailuresEndTheRunWithAMessage) {
  TestServer s;
  TempDir t;
  std::ofstream(t.file("plain")) << "x";
  const int nobody = [] {  // a port where nothing listens: a server started and stopped
    TestServer gone;
    const int p = gone.port();
    gone.stop();
    return p;
  }();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"--url", "http://127.0.0.1:" + std::to_string(nobody)}, 1, "cannot reach the platform"},
      {{"--url", url_of(s), "--admin-password", "not-the-password"}, 1, "refused the administrator sign-in"},
      {{"--url", url_of(s), "--state", t.file("plain") + "/state.json"}, 1, "cannot write the state file"},
      {{"--drivers", "many"}, 2, "--drivers wants a whole number"},
      {{"--threads", "0"}, 2, "--threads wants a whole number from 1 to 256, not '0'"},
      {{"--frobnicate"}, 2, "unknown option"},
  };
  for (auto& c : cases) {
    auto args = c.args;
    if (std::find(args.begin(), args.end(), "--state") == args.end()) {
      args.push_back("--state");
      args.push_back(t.file("state.json"));
    }
    const CityRun r = run_city(args, seconds(120));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  const CityRun help = run_city({"--help"}, seconds(60));
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--trips-per-minute"), std::string::npos);
  EXPECT_NE(help.out.find("--threads N"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("(default the number of cores, "), std::string::npos) << help.out;
}

}  // namespace
}  // namespace cv::test
