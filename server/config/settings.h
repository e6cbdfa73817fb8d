// Settings, read once from the environment at start-up and constant after.
#pragma once

#include <string>

namespace cv {

// The seeded administrator's e-mail unless CORVANTIS_ADMIN_EMAIL says
// otherwise; the dispatch console shows the same address.
inline constexpr const char* DEFAULT_ADMIN_EMAIL = "admin@corvantis.local";
inline constexpr const char* DEFAULT_ADMIN_PASSWORD = "ResetNow!7381";
inline constexpr int PBKDF2_ROUNDS = 200000;

struct Settings {
  std::string here;         // the directory of the server program
  std::string data_dir;     // here/data: the shipped data files
  std::string static_dir;   // here/static: the pages and their scripts
  std::string db_path;      // CORVANTIS_DB exactly as configured (printed so at start-up)
  std::string roads_path;   // the road data set: CORVANTIS_ROADS, else data_dir/roads.json
  std::string admin_email;  // CORVANTIS_ADMIN_EMAIL
  std::string admin_password;
  double sim_speed_mps = 13.9;  // CORVANTIS_SIM_SPEED: how fast simulated cars drive
  // CORVANTIS_OFFER_SECONDS: how long an offer stands before it counts as
  // declined; 0 (the default): offers never expire.
  double offer_seconds = 0;
  // CORVANTIS_DISPATCH: "straight" (the default) ranks free drivers by the
  // straight line to the pickup, "road" by the road distance.
  bool dispatch_by_road = false;
  std::string metrics_address;  // CORVANTIS_METRICS: where GET /metrics is answered; empty: nowhere
  std::string access_log;       // CORVANTIS_ACCESS_LOG: a file, "-" for standard output; empty: none
  int stop_seconds = 10;        // CORVANTIS_STOP_SECONDS: how long a stop waits for requests under way
};

// The two dispatch settings from their texts as the environment gives them;
// throw std::runtime_error with a message for stderr when unusable.
double parse_offer_seconds(const std::string& text);
bool parse_dispatch_by_road(const std::string& text);

// Reads every setting but the port (the first thing start-up does); throws
// std::runtime_error with a message for stderr when a value is unusable.
Settings load_settings();
// Reads CORVANTIS_PORT (after the seeds); throws on an unusable value.
int read_port();

}  // namespace cv
