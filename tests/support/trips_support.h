// Helpers for the mobility tests (trips, drivers, simulation): accounts with
// their ids, drivers placed and put online, and direct reads and fixture
// writes on the server's database file.
#pragma once

#include "support/checks.h"

#include <boost/json.hpp>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace cv::test::mobility {

namespace bj = boost::json;

struct Account {
  std::string token;
  std::int64_t id = 0;
};

inline Account account(Server& s, const std::string& role, const std::string& email,
                       const std::string& name = "Test User") {
  Account a;
  a.token = s.signup(role, email, name);
  a.id = s.get("/api/me", a.token).json().at("id").as_int64();
  return a;
}

inline Response act(Server& s, std::int64_t trip, const std::string& action, const std::string& token,
                    const std::string& body = "{}") {
  return s.post("/api/trip/" + std::to_string(trip) + "/" + action, body, token);
}

inline bj::object point(double lat, double lon) { return bj::object{{"lat", lat}, {"lon", lon}}; }

inline Response request_trip(Server& s, const std::string& token, double plat, double plon, double dlat,
                             double dlon) {
  bj::object b{{"pickup", point(plat, plon)}, {"dropoff", point(dlat, dlon)}};
  return s.post("/api/trips", bj::value(b), token);
}

inline void report_position(Server& s, const std::string& token, double lat, double lon) {
  auto r = s.post("/api/driver/position", bj::value(bj::object{{"lat", lat}, {"lon", lon}}), token);
  if (r.status != 200) throw std::runtime_error("position report failed: " + r.body);
}

inline void subscribe(Server& s, const std::string& admin, std::int64_t driver, bool active = true) {
  auto r = s.post("/api/admin/subscription", bj::value(bj::object{{"driver_id", driver}, {"active", active}}), admin);
  if (r.status != 200) throw std::runtime_error("subscription failed: " + r.body);
}

inline void go_online(Server& s, const std::string& token, bool on = true) {
  auto r = s.post("/api/driver/online", bj::value(bj::object{{"online", on}}), token);
  if (r.status != 200) throw std::runtime_error("online failed: " + r.body);
}

// A subscribed, online driver standing at (lat, lon).
inline Account online_driver(Server& s, const std::string& admin, const std::string& email, double lat,
                             double lon, const std::string& name = "Driver Person") {
  Account d = account(s, "driver", email, name);
  subscribe(s, admin, d.id);
  go_online(s, d.token);
  report_position(s, d.token, lat, lon);
  return d;
}

inline std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

inline std::string server_stderr(TestServer& s) {
  std::ifstream in(dir_of(s.db_path()) + "/stderr.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until pred() holds or the time is up; gives whether it held.
template <class Pred>
bool eventually(Pred pred, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// The number of drivers holding more than one trip in flight: "0" as long
// as no two dispatches gave one driver two trips.
inline constexpr const char* DOUBLED_DRIVERS =
    "SELECT count(*) FROM (SELECT driver_id FROM trips WHERE status IN ('OFFERED','ACCEPTED','ARRIVED','IN_TRIP') "
    "GROUP BY driver_id HAVING count(*) > 1) AS doubled";

// Town points (inside the shipped data set's bounds).
inline constexpr double C_LAT = 39.1729895, C_LON = -77.194141;  // the centre
inline constexpr double P_LAT = 39.165, P_LON = -77.2;            // a pickup
inline constexpr double D_LAT = 39.18, D_LON = -77.185;           // a destination

}  // namespace cv::test::mobility
