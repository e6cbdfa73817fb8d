// The metrics address: the exposition a scraper reads (families, types,
// labels that carry no id, e-mail, token or name), and a real Prometheus
// scraping a running server, whose query API then agrees with the traffic
// the test sent.
#include "http/ops_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace cv::test {
namespace {

// One parsed sample line: metric name, labels, and value.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// types maps each family to the type on its TYPE line. errors collects every line a scraper would
// reject.
struct Parsed {
  std::map<std::string, std::string> types;  // family -> type
  std::vector<Sample> samples;
  std::vector<std::string> errors;
};

// Reads the text format line by line as a scraper does; whatever does not
// follow it lands in `errors`.
Parsed parse_exposition(const std::string& text) {
  // Group 1 is the metric name, group 3 the text inside the braces, and group 4 the value after
  // exactly one space.
  static const std::regex SAMPLE(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$)");
  // Matches name="value" with backslash escapes kept as written, plus an optional trailing comma.
  static const std::regex LABEL(R"(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)\",?)");
  Parsed p;
  // family is the name from the latest TYPE line, so each sample must come after its own family's
  // TYPE line.
  std::string family;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string type;
      words >> family >> type;
      // emplace fails when the family already has a type, which is how a second TYPE line is
      // caught.
      if (!p.types.emplace(family, type).second) p.errors.push_back("a second TYPE for " + family);
      continue;
    }
    std::smatch m;
    if (!std::regex_match(line, m, SAMPLE)) {
      p.errors.push_back("not a sample: " + line);
      continue;
    }
    Sample s{m[1], {}, 0};
    std::string labels = m[3];
    for (std::sregex_iterator it(labels.begin(), labels.end(), LABEL), end; it != end; ++it)
      s.labels[(*it)[1]] = (*it)[2];
    // "+Inf" maps to infinity. Any other value goes through stod, which throws on text that is not
    // a number.
    s.value = m[4] == "+Inf" ? INFINITY : std::stod(m[4]);
    // A histogram also owns its _bucket, _sum and _count names. Before any TYPE line, family is
    // empty, so every sample is flagged; operator[] also adds an empty entry to types.
    const bool of_family = s.name == family || (p.types[family] == "histogram" &&
                                               (s.name == family + "_bucket" || s.name == family + "_sum" ||
                                                s.name == family + "_count"));
    if (!of_family) p.errors.push_back("a sample outside its family: " + line);
    p.samples.push_back(std::move(s));
  }
  return p;
}

// Returns the value of the first sample with this name whose labels include every given pair;
// extra labels are allowed. With no labels given, the first sample of that name wins. Returns -1
// when nothing matches.
double value_of(const Parsed& p, const std::string& name, const std::map<std::string, std::string>& labels) {
  for (const auto& s : p.samples) {
    if (s.name != name) continue;
    bool all = true;
    for (const auto& [k, v] : labels) all = all && s.labels.count(k) && s.labels.at(k) == v;
    if (all) return s.value;
  }
  return -1;
}

ServerOptions with_metrics(int metrics_port) {
  ServerOptions o;
  o.env["CORVANTIS_METRICS"] = "127.0.0.1:" + std::to_string(metrics_port);
  return o;
}

// Sends a raw request to the metrics port and parses what arrived before the close. The success of
// read_to_close is not checked.
Response scrape(int metrics_port, const std::string& method = "GET", const std::string& path = "/metrics") {
  Peer p(metrics_port);
  p.send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  p.read_to_close();
  return parse_response(p.received);
}

TEST(Metrics, ExpositionHasEveryFamilyWithItsTypeAndNoPersonalLabels) {
  const int mport = free_local_port();
  TestServer s(with_metrics(mport));
  const std::string email = "metrics.person@example.com", name = "Quintessa Metricsperson";
  const std::string token = s.signup("rider", email, name);
  // These two ids must not appear anywhere in the exposition later.
  ASSERT_EQ(s.get("/api/trip/424242", token).status, 404);
  ASSERT_EQ(s.get("/api/messages/535353", token).status, 200);
  ASSERT_EQ(s.get("/no/such/page").status, 404);
  ASSERT_EQ(s.get("/api/me").status, 401);

  // Routes by their pattern. A request is counted once its answer has left,
  // a moment after the client may have read it: scrape until all are in.
  const std::vector<std::pair<std::string, std::string>> counted = {
      {"/api/trip/{id}", "404"}, {"/api/messages/{id}", "200"}, {"unmatched", "404"},
      {"/api/me", "401"},        {"/api/register", "201"},
  };
  // The sign-up itself is counted as one /api/register 201. Each pair must be exactly 1.
  auto all_counted = [&](const Parsed& p) {
    for (const auto& [route, status] : counted)
      if (value_of(p, "corvantis_http_requests_total", {{"route", route}, {"status", status}}) != 1) return false;
    return true;
  };
  Response r;
  Parsed p;
  EXPECT_TRUE(eventually([&] {
    r = scrape(mport);
    p = parse_exposition(r.body);
    return all_counted(p);
  })) << r.body;
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // gtest builds the message only on failure, so front() is called only when errors is not empty.
  EXPECT_TRUE(p.errors.empty()) << p.errors.front();

  const std::map<std::string, std::string> families = {
      {"corvantis_http_requests_total", "counter"},
      {"corvantis_http_request_duration_seconds", "histogram"},
      {"corvantis_http_open_connections", "gauge"},
      {"corvantis_http_refused_total", "counter"},
      {"corvantis_store_lock_wait_seconds", "histogram"},
      {"corvantis_store_transactions_total", "counter"},
      {"corvantis_store_busy_retries_total", "counter"},
      {"corvantis_positions_feed_rebuilds_total", "counter"},
      {"corvantis_sim_step_duration_seconds", "histogram"},
      {"corvantis_sim_moving_cars", "gauge"},
      {"corvantis_sim_leader", "gauge"},
      {"corvantis_dispatch_duration_seconds", "histogram"},
      {"corvantis_dispatch_offers_total", "counter"},
      {"corvantis_dispatch_no_drivers_total", "counter"},
      {"corvantis_password_hashes_waiting", "gauge"},
      {"corvantis_password_hashes_running", "gauge"},
      {"corvantis_trips", "gauge"},
      {"corvantis_drivers_online", "gauge"},
  };
  // operator[] gives "" for an absent family, so a missing family fails here with an empty type.
  for (const auto& [family, type] : families) EXPECT_EQ(p.types[family], type) << family;

  // The ids, the e-mail, the name and the token appear nowhere.
  for (const std::string& secret : {std::string("424242"), std::string("535353"), email, name, token})
    EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  // Only these label names may appear, so no label can carry an id, e-mail or name.
  const std::set<std::string> label_names = {"route", "method", "status", "reason", "le"};
  for (const auto& smp : p.samples)
    for (const auto& [k, v] : smp.labels) EXPECT_TRUE(label_names.count(k)) << "label " << k << " on " << smp.name;

  // A histogram's buckets only grow, and its +Inf bucket is its count.
  const std::map<std::string, std::string> health = {{"route", "/api/trip/{id}"}, {"method", "GET"}};
  // inf starts at -1, so a missing +Inf bucket cannot equal the count of 1.
  double last = 0, inf = -1;
  for (const auto& smp : p.samples) {
    // at("route") throws if a bucket lacks a route label.
    if (smp.name != "corvantis_http_request_duration_seconds_bucket" || smp.labels.at("route") != "/api/trip/{id}") continue;
    EXPECT_GE(smp.value, last);
    last = smp.value;
    if (smp.labels.at("le") == "+Inf") inf = smp.value;
  }
  EXPECT_EQ(inf, value_of(p, "corvantis_http_request_duration_seconds_count", health));
  EXPECT_EQ(inf, 1);
  // No trip reaches COMPLETED in this test, so the gauge reads 0.
  EXPECT_EQ(value_of(p, "corvantis_trips", {{"status", "COMPLETED"}}), 0);
  EXPECT_EQ(value_of(p, "corvantis_sim_leader", {}), 1);  // the one process on its file

  // The address answers GET /metrics and nothing else.
  EXPECT_EQ(scrape(mport, "GET", "/api/health").status, 404);
  EXPECT_EQ(scrape(mport, "POST", "/metrics").status, 405);
}

TEST(Metrics, AddressThatIsNoAddressFailsStartUp) {
  // The bad values are a port with no host, a host name instead of an address, a port above 65535,
  // and an empty port.
  for (const std::string bad : {"9791", "localhost:9791", "127.0.0.1:99999", "127.0.0.1:"}) {
    const std::string dir = make_temp_dir();
    RunResult r = run_to_exit({{"CORVANTIS_DB", dir + "/m.db"}, {"CORVANTIS_PORT", "0"}, {"CORVANTIS_METRICS", bad}});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_NE(r.err.find("CORVANTIS_METRICS"), std::string::npos) << bad << ": " << r.err;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(dir, ec);
  }
}

// A Prometheus of this test's own: its configuration, its data and its port.
class Prometheus {
 public:
  // Writes a config that scrapes the target every second, then forks. The child sends its stdout
  // and stderr into prometheus.log and execs the binary with the config, data directory and listen
  // address, exiting 127 if exec fails.
  Prometheus(const std::string& binary, int target_port) : dir_(make_temp_dir()), port_(free_local_port()) {
    std::ofstream(dir_ + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                            << "scrape_configs:\n  - job_name: corvantis\n    static_configs:\n"
                                            << "      - targets: ['127.0.0.1:" << target_port << "']\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      int log = ::open((dir_ + "/prometheus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      std::string cfg = "--config.file=" + dir_ + "/prometheus.yml", data = "--storage.tsdb.path=" + dir_ + "/data",
                  listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
      ::execl(binary.c_str(), binary.c_str(), cfg.c_str(), data.c_str(), listen.c_str(), "--log.level=warn",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Kills and reaps the child, then removes its directory without throwing.
  ~Prometheus() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The value of an instant query's single result, or nothing (no answer
  // yet, no series, several).
  std::optional<double> query(const std::string& promql) const {
    // Any connect or parse failure throws and is caught below, so an unstarted Prometheus reads as
    // no value.
    try {
      Peer p(port_);
      std::string q;
      // Every byte except letters, digits, '_' and '.' is percent-encoded. For example,
      // up{job="corvantis"} becomes up%7Bjob%3D%22corvantis%22%7D.
      for (unsigned char c : promql) {
        if (std::isalnum(c) || c == '_' || c == '.') q += static_cast<char>(c);
        else {
          char hex[4];
          // "%%%02X" writes '%' plus two hex digits, which is three characters and the NUL that
          // hex[4] holds.
          std::snprintf(hex, sizeof hex, "%%%02X", c);
          q += hex;
        }
      }
      p.send("GET /api/v1/query?query=" + q + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      p.read_to_close();
      Response r = parse_response(p.received);
      if (r.status != 200) return std::nullopt;
      auto result = r.json().at("data").at("result").as_array();
      if (result.size() != 1) return std::nullopt;
      // An instant result's value is a [timestamp, "number"] pair, and the number arrives as a
      // string.
      return std::stod(std::string(result[0].at("value").as_array()[1].as_string()));
    } catch (const std::exception&) {
      return std::nullopt;  // not up yet
    }
  }
  std::string log() const { return file_text(dir_ + "/prometheus.log"); }

 private:
  std::string dir_;
  int port_;
  int pid_ = -1;
};

TEST(Metrics, PrometheusScrapesTheServerAndItsCountsAgreeWithTheTraffic) {
  const std::string binary = "/usr/bin/prometheus";
  if (!std::filesystem::exists(binary))
    GTEST_SKIP() << "Debian's prometheus is not installed (scripts/deps.sh test installs it)";
  const int mport = free_local_port();
  TestServer s(with_metrics(mport));
  ASSERT_EQ(s.get("/api/health").status, 200);  // the series exists before the first scrape
  Prometheus prom(binary, mport);
  const std::string health = "corvantis_http_requests_total{route=\"/api/health\",status=\"200\"}";
  const std::string me = "corvantis_http_requests_total{route=\"/api/me\",status=\"401\"}";
  // The inner lambda copies q and want because it outlives the call to is. It takes prom by
  // reference.
  auto is = [&](const std::string& q, double want) { return [&, q, want] { return prom.query(q) == want; }; };
  // The first scrape must store 1 before any more traffic, which the range query below relies on.
  ASSERT_TRUE(eventually(is(health, 1))) << prom.log();

  constexpr int HEALTH = 40, ME = 7;
  for (int i = 0; i < HEALTH; ++i) ASSERT_EQ(s.get("/api/health").status, 200);
  for (int i = 0; i < ME; ++i) ASSERT_EQ(s.get("/api/me").status, 401);
  // /api/me had no earlier requests here, so its series starts at 7.
  ASSERT_TRUE(eventually(is(health, 1 + HEALTH))) << prom.query(health).value_or(-1);
  ASSERT_TRUE(eventually(is(me, ME))) << prom.query(me).value_or(-1);
  // What Prometheus stored between the scrape before and the one after the traffic.
  EXPECT_EQ(prom.query("max_over_time(" + health + "[10m]) - min_over_time(" + health + "[10m])"), HEALTH);
  // The histogram count has no status label and covers all 41 health requests.
  EXPECT_EQ(prom.query("corvantis_http_request_duration_seconds_count{route=\"/api/health\"}"), 1 + HEALTH);
  EXPECT_GT(prom.query("rate(" + health + "[10m])").value_or(0), 0);
  // up is 1 when Prometheus' last scrape of the target succeeded.
  EXPECT_EQ(prom.query("up{job=\"corvantis\"}"), 1);
}

}  // namespace
}  // namespace cv::test
