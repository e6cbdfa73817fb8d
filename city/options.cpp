/*
 * Turns the command line into an Options value and supplies the --help text. parse_options starts
 * from the struct defaults, the core count and the two administrator environment variables. It
 * applies each option through a table of setters that check their values with number and whole. It
 * then fills the derived defaults (food rate, ramp time) and last splits --url into host and port.
 * Every malformed or out-of-range value ends in a UsageError that names the option, so callers see
 * one exception type for wrong usage.
 */
#include "options.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

namespace cv::city {
namespace {

// The highest --threads accepted; whole() uses it as the upper bound.
constexpr int MAX_THREADS = 256;

// Parses the whole string as a double and requires lo <= d <= hi. Trailing text such as "1x" stops
// from_chars early and is refused. The test is written as not-in-range, so a NaN also fails it.
double number(const std::string& name, const std::string& v, double lo, double hi) {
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || end != v.data() + v.size() || !(d >= lo && d <= hi))
    throw UsageError(name + " wants a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                     ", not '" + v + "'");
  return d;
}

// As number() for ints: "2.5" parses as 2 but leaves ".5" unread and is refused; "-1" parses but
// falls below a lower bound of 0.
int whole(const std::string& name, const std::string& v, int lo, int hi) {
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi)
    throw UsageError(name + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                     ", not '" + v + "'");
  return n;
}

// http://host[:port][/] only: the platform speaks plain HTTP.
void split_url(Options& o) {
  const std::string prefix = "http://";
  if (o.url.rfind(prefix, 0) != 0) throw UsageError("--url must begin with http://, not '" + o.url + "'");
  std::string rest = o.url.substr(prefix.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find('/') != std::string::npos)
    throw UsageError("--url takes http://host[:port] without a path, not '" + o.url + "'");
  // The last colon separates the port: localhost:9000 gives host localhost and port 9000; with no
  // colon the port is 80.
  const auto colon = rest.rfind(':');
  o.host = colon == std::string::npos ? rest : rest.substr(0, colon);
  o.port = colon == std::string::npos ? "80" : rest.substr(colon + 1);
  // Only checks the port; it stays text in Options. Port 0 is refused because the range starts at
  // 1.
  whole("the port of --url", o.port, 1, 65535);
  if (o.host.empty()) throw UsageError("--url names no host: '" + o.url + "'");
}

}  // namespace

// Counts the CPUs in this process's affinity mask, so a process restricted to fewer CPUs reports
// only those. It falls back to hardware_concurrency, and both paths return at least 1 even when
// the count comes out 0.
int core_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::string usage_text() {
  // Computed at call time so the --threads line shows this machine's own default.
  const std::string cores = std::to_string(core_count());
  return R"(Usage: corvantis-city [options]

Fills a running Corvantis platform with simulated drivers, riders and dispatch
consoles that use its HTTP API as the three apps do, and measures it.

  --url URL               the platform (default http://127.0.0.1:8791)
  --drivers N             driver apps (default 10)
  --riders N              rider apps (default 20)
  --consoles N            dispatch consoles (default 1)
  --trips-per-minute R    trip requests of all riders together (default 10)
  --minutes M             how long riders request trips; 0: until stopped (default 5)
  --seed N                the random choices of the run (default 1)
  --report FILE           also write the report as JSON to FILE
  --state FILE            the accounts kept between runs (default corvantis-city.state.json)
  --admin-email E         the administrator (default $CORVANTIS_ADMIN_EMAIL or admin@corvantis.local)
  --admin-password P      its password (default $CORVANTIS_ADMIN_PASSWORD or the server's default)
  --decline-share S       share of offers a driver declines (default 0.1)
  --cancel-share S        share of trips a rider cancels before the ride (default 0.1)
  --message-share S       share of trips in which the rider messages the driver (default 0.2)
  --ignore-share S        share of drivers who never answer an offer, leaving it to the
                          server's offer window (default 0)
  --quote-share S         share of requests a rider asks a quote for first (default 0)
  --food-per-minute R     food orders of all riders together (default a sixth of the trip rate)
  --box-km K              apps ask the positions feed only for a K km square around them;
                          0 asks for the whole town as the pages do today (default 1)
  --settle-seconds S      after the last request, wait up to S seconds for trips in
                          flight to end (default 120)
  --ramp-seconds S        open the apps spread over S seconds (default: 1 per 20 ms, at most 120 s)
  --connections-per-app N keep-alive connections an app may hold (default 2)
  --setup-concurrency N   registrations and sign-ins at the same time (default 4)
  --threads N             threads that run the apps, each with its own event loop
                          (default the number of cores, )" + cores + R"( here)
  --no-open-contacts      apps skip the contacts list when they open (it holds every account)
  --pace F                run every interval of the apps F times faster (tests; default 1)
  --help                  this text

While it runs, a status line on standard error; at the end or on Ctrl-C, a
table on standard output. Exit status: 0 done, 1 failure, 2 wrong usage.
)";
}

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  // Set before the loop so that --threads overrides it.
  o.threads = core_count();
  // Environment first, options later: an explicit --admin-email or --admin-password wins because
  // the loop runs afterwards.
  if (const char* e = std::getenv("CORVANTIS_ADMIN_EMAIL")) o.admin_email = e;
  if (const char* p = std::getenv("CORVANTIS_ADMIN_PASSWORD")) o.admin_password = p;

  using Setter = std::function<void(const std::string& name, const std::string& v)>;
  // The options that take a value, each checking and storing it. The option name is passed in so
  // the error message names it as typed, less any =value.
  const std::map<std::string, Setter> valued = {
      {"--url", [&](auto&, auto& v) { o.url = v; }},
      {"--drivers", [&](auto& n, auto& v) { o.drivers = whole(n, v, 0, 1000000); }},
      {"--riders", [&](auto& n, auto& v) { o.riders = whole(n, v, 0, 1000000); }},
      {"--consoles", [&](auto& n, auto& v) { o.consoles = whole(n, v, 0, 1000); }},
      {"--trips-per-minute", [&](auto& n, auto& v) { o.trips_per_minute = number(n, v, 0, 1e6); }},
      {"--minutes", [&](auto& n, auto& v) { o.minutes = number(n, v, 0, 1e6); }},
      {"--seed", [&](auto& n, auto& v) { o.seed = static_cast<std::uint64_t>(number(n, v, 0, 1e15)); }},
      {"--report", [&](auto&, auto& v) { o.report = v; }},
      {"--state", [&](auto&, auto& v) { o.state = v; }},
      {"--admin-email", [&](auto&, auto& v) { o.admin_email = v; }},
      {"--admin-password", [&](auto&, auto& v) { o.admin_password = v; }},
      {"--decline-share", [&](auto& n, auto& v) { o.decline_share = number(n, v, 0, 1); }},
      {"--ignore-share", [&](auto& n, auto& v) { o.ignore_share = number(n, v, 0, 1); }},
      {"--quote-share", [&](auto& n, auto& v) { o.quote_share = number(n, v, 0, 1); }},
      {"--cancel-share", [&](auto& n, auto& v) { o.cancel_share = number(n, v, 0, 1); }},
      {"--message-share", [&](auto& n, auto& v) { o.message_share = number(n, v, 0, 1); }},
      {"--food-per-minute", [&](auto& n, auto& v) { o.food_per_minute = number(n, v, 0, 1e6); }},
      {"--box-km", [&](auto& n, auto& v) { o.box_km = number(n, v, 0, 1000); }},
      {"--settle-seconds", [&](auto& n, auto& v) { o.settle_seconds = number(n, v, 0, 1e6); }},
      {"--ramp-seconds", [&](auto& n, auto& v) { o.ramp_seconds = number(n, v, 0, 1e5); }},
      {"--connections-per-app", [&](auto& n, auto& v) { o.connections_per_app = whole(n, v, 1, 16); }},
      {"--setup-concurrency", [&](auto& n, auto& v) { o.setup_concurrency = whole(n, v, 1, 256); }},
      {"--pace", [&](auto& n, auto& v) { o.pace = number(n, v, 0.01, 100); }},
      {"--threads", [&](auto& n, auto& v) { o.threads = whole(n, v, 1, MAX_THREADS); }},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inline_value = false;
    // --name=value is split at the first '=' only for arguments starting with --, so a value may
    // itself contain '='.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    // --help only sets a flag; parsing goes on and later errors still throw.
    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--no-open-contacts" && !inline_value) {
      o.open_contacts = false;
    } else if (auto it = valued.find(name); it != valued.end()) {
      if (!inline_value) {
        // A separate value is always the next argument, and the index steps past it.
        if (i + 1 >= args.size()) throw UsageError(name + " wants a value");
        value = args[++i];
      }
      it->second(name, value);
    } else {
      // Reports the argument as given, including any =value.
      throw UsageError("unknown option '" + args[i] + "'");
    }
  }
  // Derived defaults come after the loop so they use the final rates whatever the option order: 12
  // trips per minute gives 2 food orders per minute.
  if (o.food_per_minute < 0) o.food_per_minute = o.trips_per_minute / 6;
  if (o.ramp_seconds < 0) {
    const double apps = o.drivers + o.riders + o.consoles;
    // 20 ms per app, capped at 120 s: the default 31 apps open over 0.62 s; 6000 apps or more open
    // over 120 s.
    o.ramp_seconds = std::min(120.0, apps * 0.02);
  }
  // Last, so a --url given anywhere on the line replaces the default host and port.
  split_url(o);
  return o;
}

}  // namespace cv::city
