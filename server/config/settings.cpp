/*
 * Builds the Settings from environment variables, falling back to paths under the program's
 * directory and to fixed defaults. Every unusable value becomes a std::runtime_error whose message
 * names the variable and quotes its text. The port is read separately by read_port.
 */
#include "config/settings.h"

#include "json/values.h"
#include "platform/platform.h"

#include <cmath>
#include <stdexcept>

namespace cv {
namespace {

// A set variable replaces the default, even when it is empty.
std::string env_or(const char* name, const std::string& fallback) {
  std::string v;
  return platform::get_env(name, v) ? v : fallback;
}

}  // namespace

Settings load_settings() {
  Settings s;
  s.here = platform::executable_dir();
  s.data_dir = platform::path_join(s.here, "data");
  s.static_dir = platform::path_join(s.here, "static");
  s.db_path = env_or("CORVANTIS_DB", platform::path_join(s.here, "corvantis.db"));
  // Any town: CORVANTIS_ROADS names a data set made by corvantis-import.
  s.roads_path = env_or("CORVANTIS_ROADS", platform::path_join(s.data_dir, "roads.json"));
  // Only the roads path is refused when empty; an empty CORVANTIS_DB is kept as it is.
  if (s.roads_path.empty()) throw std::runtime_error("CORVANTIS_ROADS is empty: it must name a road data set");
  s.admin_email = env_or("CORVANTIS_ADMIN_EMAIL", DEFAULT_ADMIN_EMAIL);
  s.admin_password = env_or("CORVANTIS_ADMIN_PASSWORD", DEFAULT_ADMIN_PASSWORD);
  std::string speed = env_or("CORVANTIS_SIM_SPEED", "13.9");
  try {
    s.sim_speed_mps = json::to_float(speed);
  } catch (const std::exception&) {
    // The parse error is replaced by one that names the variable, and the quotes show any stray
    // characters.
    throw std::runtime_error("CORVANTIS_SIM_SPEED is not a number: '" + speed + "'");
  }
  s.offer_seconds = parse_offer_seconds(env_or("CORVANTIS_OFFER_SECONDS", "0"));
  s.dispatch_by_road = parse_dispatch_by_road(env_or("CORVANTIS_DISPATCH", "straight"));
  s.metrics_address = env_or("CORVANTIS_METRICS", "");
  s.access_log = env_or("CORVANTIS_ACCESS_LOG", "");
  std::string stop = env_or("CORVANTIS_STOP_SECONDS", "10");
  // Starting at -1 sends a text that fails to parse into the range check below, so 'abc' and
  // '3601' end in the same error, while '0' is accepted.
  std::int64_t stop_s = -1;
  try {
    stop_s = json::to_int(std::string_view(stop));
  } catch (const std::exception&) {
  }
  if (stop_s < 0 || stop_s > 3600)
    throw std::runtime_error("CORVANTIS_STOP_SECONDS is not a whole number of seconds from 0 to 3600: '" + stop + "'");
  s.stop_seconds = static_cast<int>(stop_s);
  return s;
}

double parse_offer_seconds(const std::string& text) {
  double v = 0;
  try {
    v = json::to_float(std::string_view(text));
  } catch (const std::exception&) {
    // Mapping a parse failure to NaN lets the single isfinite test refuse both unparsable text and
    // a non-finite result such as infinity or NaN.
    v = std::nan("");
  }
  if (!std::isfinite(v)) throw std::runtime_error("CORVANTIS_OFFER_SECONDS is not a number: '" + text + "'");
  if (v < 0) throw std::runtime_error("CORVANTIS_OFFER_SECONDS is negative: " + text);
  return v;
}

bool parse_dispatch_by_road(const std::string& text) {
  if (text == "straight") return false;
  if (text == "road") return true;
  throw std::runtime_error("CORVANTIS_DISPATCH must be 'straight' or 'road': '" + text + "'");
}

int read_port() {
  std::string port = env_or("CORVANTIS_PORT", "8791");
  std::int64_t p;
  try {
    p = json::to_int(std::string_view(port));
  } catch (const std::exception&) {
    throw std::runtime_error("CORVANTIS_PORT is not an integer: '" + port + "'");
  }
  // 0 is accepted here; -1 and 65536 are refused.
  if (p < 0 || p > 65535) throw std::runtime_error("CORVANTIS_PORT is out of range: " + port);
  return static_cast<int>(p);
}

}  // namespace cv
