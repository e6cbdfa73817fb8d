// The command line of corvantis-city.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv::city {

struct Options {
  std::string url = "http://127.0.0.1:8791";
  std::string host = "127.0.0.1";  // from url
  std::string port = "8791";       // from url
  int drivers = 10;
  int riders = 20;
  int consoles = 1;
  double trips_per_minute = 10;
  double minutes = 5;          // 0: until stopped
  std::uint64_t seed = 1;
  std::string report;          // JSON report file, "" for none
  std::string state = "corvantis-city.state.json";
  std::string admin_email = "admin@corvantis.local";
  std::string admin_password = "ResetNow!7381";
  double decline_share = 0.1;
  double cancel_share = 0.1;
  double message_share = 0.2;
  double ignore_share = 0;      // share of drivers who answer no offer (it lapses with the server's offer window)
  double quote_share = 0;       // share of requests a rider first asks a quote for
  double food_per_minute = -1;  // below 0: a sixth of the trip rate
  double box_km = 1;            // the positions box of rider and driver apps; 0: the whole town
  double settle_seconds = 120;  // after the last request, the longest wait for trips in flight
  double ramp_seconds = -1;     // the apps open spread over this time; below 0: automatic
  double pace = 1;              // every interval of the apps runs this many times faster
  int connections_per_app = 2;
  int setup_concurrency = 4;    // registrations and sign-ins at the same time
  int threads = 1;              // threads that run the apps, each its own event loop (parse: the core count)
  bool open_contacts = true;    // apps load the contacts list when they open, as the pages do
  bool help = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses argv (without the program name). The administrator defaults come
// from CORVANTIS_ADMIN_EMAIL and CORVANTIS_ADMIN_PASSWORD when they are set,
// as the server reads them; the options override both. Throws UsageError.
Options parse_options(const std::vector<std::string>& args);

// The processors this program may run on: the default of --threads.
int core_count();

// The text of --help.
std::string usage_text();

}  // namespace cv::city
