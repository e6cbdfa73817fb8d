// Non-finite numbers from request bodies: every POST route gets 1e999 and
// -1e999 in each numeric member, one at a time, and must refuse them where it
// would store or compute with them. Afterwards no stored value is infinite and
// every JSON answer of every GET route, for each role, is strict JSON.
#include "support/trips_support.h"
#include "support/route_server.h"


#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cv::test {
namespace {


using namespace mobility;

struct PostCase {
  char who;          // 'o' open, 'r' rider, 'd' driver, 'a' administrator
  const char* path;  // the POST target; {trip} is a trip id
  const char* body;  // "$v" stands for the value; {driver} is the driver's id
  int status;        // the answer with a non-finite value
  const char* value = nullptr;  // one value instead of 1e999 and -1e999
};

// Refused (500 SERVER) wherever the number is stored or computed with; a
// switch only tests it, a text member keeps its text form, and a flight key
// that is no text is refused as always.
const PostCase CASES[] = {
    {'o', "/api/register", R"({"role": "rider", "email": $v, "password": "password123"})", 500},
    {'o', "/api/register", R"({"role": "rider", "email": "n1@x", "password": "password123", "name": $v})", 500},
    {'o', "/api/register", R"({"role": "driver", "email": "n2@x", "password": "password123", "vehicle": $v})", 500},
    {'o', "/api/register", R"({"role": "driver", "email": "n3@x", "password": "password123", "plate": $v})", 500},
    {'o', "/api/login", R"({"email": $v, "password": "password123"})", 500},
    {'d', "/api/driver/online", R"({"online": $v})", 200},
    {'d', "/api/driver/position", R"({"lat": $v, "lon": -77.19})", 500},
    {'d', "/api/driver/position", R"({"lat": 39.17, "lon": $v})", 500},
    {'d', "/api/driver/position", R"({"lat": 39.17, "lon": -77.19, "heading": $v})", 500},
    {'d', "/api/driver/autodrive", R"({"on": $v})", 200},
    {'r', "/api/trips", R"({"pickup": {"lat": $v, "lon": -77.2}, "dropoff": {"lat": 39.18, "lon": -77.185}})", 500},
    {'r', "/api/trips", R"({"pickup": {"lat": 39.165, "lon": $v}, "dropoff": {"lat": 39.18, "lon": -77.185}})", 500},
    {'r', "/api/trips", R"({"pickup": {"lat": 39.165, "lon": -77.2}, "dropoff": {"lat": $v, "lon": -77.185}})", 500},
    {'r', "/api/trips", R"({"pickup": {"lat": 39.165, "lon": -77.2}, "dropoff": {"lat": 39.18, "lon": $v}})", 500},
    {'r', "/api/trips",
     R"({"pickup": {"lat": 39.165, "lon": -77.2, "label": $v}, "dropoff": {"lat": 39.18, "lon": -77.185}})", 500},
    {'r', "/api/trip/{trip}/rate", R"({"stars": $v})", 500},
    {'r', "/api/quote", R"({"pickup": {"lat": $v, "lon": -77.2}, "dropoff": {"lat": 39.18, "lon": -77.185}})", 500},
    {'r', "/api/quote", R"({"pickup": {"lat": 39.165, "lon": -77.2}, "dropoff": {"lat": 39.18, "lon": $v}})", 500},
    {'r', "/api/trip/{trip}/share", R"({"ttl": $v})", 403},  // no member is read; the trip has ended
    {'r', "/api/trip/{trip}/share/revoke", R"({"ttl": $v})", 200},
    {'r', "/api/messages", R"({"to": $v, "body": "hi"})", 500},
    {'r', "/api/messages", R"({"to": {driver}, "body": "hi", "trip_id": $v})", 500},
    {'r', "/api/messages", R"({"to": {driver}, "body": "hi", "trip_id": $v})", 500, R"("1e999")"},
    {'r', "/api/messages", R"({"to": {driver}, "body": $v})", 201},
    {'r', "/api/food/orders", R"({"restaurant_id": $v, "items": [{"item_id": 1}]})", 500},
    {'r', "/api/food/orders", R"({"restaurant_id": 1, "items": [{"item_id": $v}]})", 500},
    {'r', "/api/food/orders", R"({"restaurant_id": 1, "items": [{"item_id": 1, "qty": $v}]})", 500},
    {'r', "/api/food/orders", R"({"restaurant_id": 1, "items": [{"item_id": 1}], "lat": $v, "lon": 0})", 500},
    {'r', "/api/food/orders", R"({"restaurant_id": 1, "items": [{"item_id": 1}], "lat": 0, "lon": $v})", 500},
    {'r', "/api/food/orders", R"({"restaurant_id": 1, "items": [{"item_id": 1}], "lat": $v})", 500, R"("1e999")"},
    {'a', "/api/food/orders/1/accept", R"({"qty": $v})", 200, "1e999"},
    {'r', "/api/market/orders", R"({"listing_id": $v})", 500},
    {'r', "/api/market/orders", R"({"listing_id": 1, "qty": $v})", 500},
    {'r', "/api/flights/book", R"({"flight_key": $v})", 400},
    {'r', "/api/safety/sos", R"({"trip_id": $v, "note": "help"})", 500},
    {'r', "/api/safety/sos", R"({"trip_id": $v, "note": "help"})", 500, R"(" 1e999 ")"},
    {'r', "/api/safety/sos", R"({"note": $v})", 201},
    {'a', "/api/admin/subscription", R"({"driver_id": $v, "active": true})", 500},
    {'a', "/api/admin/subscription", R"({"driver_id": {driver}, "active": true, "days": $v})", 500},
    {'a', "/api/admin/subscription", R"({"driver_id": {driver}, "active": true, "days": $v})", 500, "1e308"},
    {'a', "/api/admin/subscription", R"({"driver_id": {driver}, "active": $v})", 200},
};

std::string replaced(std::string text, const std::map<std::string, std::string>& with) {
  for (const auto& [from, to] : with)
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

TEST(NonFinite, EveryPostRouteRefusesThemAndEveryAnswerStaysJson) {
  RouteServer s;
  const std::string admin = s.admin_token();
  Account rider = account(s, "rider", "walk-rider@x");
  Account driver = online_driver(s, admin, "walk-driver@x", C_LAT, C_LON);
  // Something of every kind to read back: a rated trip, a food order, a message.
  std::int64_t trip = request_trip(s, rider.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  for (const char* a : {"accept", "arrived", "start", "complete"}) ASSERT_EQ(act(s, trip, a, driver.token).status, 200) << a;
  ASSERT_EQ(s.post("/api/food/orders", R"({"restaurant_id": 1, "items": [{"item_id": 1}]})", rider.token).status, 201);
  const std::map<char, std::string> tokens{{'o', ""}, {'r', rider.token}, {'d', driver.token}, {'a', admin}};
  const std::map<std::string, std::string> ids{{"{trip}", std::to_string(trip)},
                                               {"{driver}", std::to_string(driver.id)}};

  std::set<std::string> walked;
  for (const PostCase& c : CASES) {
    walked.insert(c.path);
    const std::vector<const char*> values =
        c.value ? std::vector<const char*>{c.value} : std::vector<const char*>{"1e999", "-1e999"};
    for (const char* value : values) {
      std::string body = replaced(replaced(c.body, {{"$v", value}}), ids);
      Response r = s.post(replaced(c.path, ids), body, tokens.at(c.who));
      EXPECT_EQ(r.status, c.status) << c.path << " " << body << " -> " << r.body;
      if (r.status == 500) {
        EXPECT_EQ(r.json().at("error"), "SERVER") << r.body;
      }
    }
  }
  // Every POST route of the table was walked.
  for (const auto& route : s.app().routes()) {
    if (route.method != "POST") continue;
    bool seen = false;
    // A path with an id in its middle is written with "*" for it in the table.
    const bool starred = route.path.find('*') != std::string_view::npos;
    for (const auto& p : walked) seen = seen || (starred ? replaced(p, {{"{trip}", "*"}}) : p).starts_with(route.path);
    EXPECT_TRUE(seen) << "no case for POST " << route.path;
  }

  // No stored value is an infinity, in any column of any table.
  Db db(s.db_path());
  for (const std::string& name : db.tables()) {
    for (const std::string& col : db.columns(name)) {
      // A text column's text is no number on either engine.
      std::string where = db.postgres() ? "pg_typeof(" + col + ") = 'double precision'::regtype AND CAST(" + col +
                                              " AS TEXT) IN ('Infinity', '-Infinity', 'NaN')"
                                        : col + " IN (9e999, -9e999)";
      EXPECT_EQ(db.count(name + " WHERE " + where), 0) << name << "." << col;
    }
  }

  // Every JSON answer of every GET route, for each role, parses strictly.
  for (const auto& route : s.app().routes()) {
    if (route.method != "GET" || route.match == http::Match::Static) continue;
    for (char who : {'r', 'd', 'a'}) {
      std::string path(route.path);
      if (path == "/api/trip/") path += std::to_string(trip);
      if (path == "/api/messages/") path += std::to_string(who == 'd' ? rider.id : driver.id);
      Response r = s.get(path, tokens.at(who));
      if (r.header("Content-Type") != "application/json") continue;
      boost::json::error_code ec;
      boost::json::parse(r.body, ec);  // no Infinity or NaN allowed
      EXPECT_FALSE(ec) << "GET " << path << " as " << who << ": " << r.body.substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace cv::test
