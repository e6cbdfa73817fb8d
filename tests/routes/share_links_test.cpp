// Links that share a ride: their life (made, followed, revoked, ended), what
// they never show, and how the token is kept.
#include "support/route_server.h"
#include "support/trips_support.h"

#include "accounts/encoding.h"
#include "platform/platform.h"

namespace cv::test::mobility {
namespace {

Response share(Server& s, std::int64_t trip, const std::string& token, const char* what = "share") {
  return s.post("/api/trip/" + std::to_string(trip) + "/" + what, "{}", token);
}

std::string token_of(const Response& r) {
  const std::string url(r.json().at("url").as_string());
  EXPECT_EQ(url.rfind("/share/", 0), 0u) << url;
  return url.substr(7);
}

TEST(ShareLinks, LifeOfALink) {
  RouteServer s;
  Db db(s.db_path());
  const std::string admin = s.admin_token();
  Account r = account(s, "rider", "rita@x.com", "Rita Rider");
  Account stranger = account(s, "rider", "s@x.com");
  Account d = online_driver(s, admin, "dan@x.com", C_LAT, C_LON, "Dan Driver");
  const std::int64_t id = request_trip(s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  const std::string t = std::to_string(id);

  auto made = share(s, id, r.token);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(keys(made.json()), "url");
  const std::string first = token_of(made);
  EXPECT_GE(first.size(), 43u);  // 256 bits in URL-safe Base64
  // Stored only as its SHA-256.
  EXPECT_EQ(db.text("SELECT thash FROM share_links WHERE trip_id=" + t),
            accounts::to_hex(platform::sha256(first)));
  EXPECT_EQ(db.count("share_links WHERE thash LIKE '%" + first + "%'"), 0);

  // Offered: no driver shown yet. The page and the read need no sign-in.
  auto seen = s.get("/api/share/" + first);
  ASSERT_EQ(seen.status, 200) << seen.body;
  EXPECT_EQ(keys(seen.json()), "status,pickup,dropoff,driver,car,pickup_secs");
  EXPECT_EQ(seen.json().at("status"), "OFFERED");
  EXPECT_TRUE(seen.json().at("driver").is_null());
  auto page = s.get("/share/" + first);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");

  // Accepted: the driver, the car and the time to the pickup.
  ASSERT_EQ(act(s, id, "accept", d.token).status, 200);
  auto v = s.get("/api/share/" + first).json();
  EXPECT_EQ(v.at("status"), "ACCEPTED");
  EXPECT_EQ(keys(v.at("driver")), "name,vehicle,plate");
  EXPECT_EQ(v.at("driver").at("name"), "Dan Driver");
  EXPECT_EQ(keys(v.at("car")), "lat,lon,heading,at");
  EXPECT_EQ(v.at("car").at("lat"), C_LAT);
  EXPECT_GT(v.at("pickup_secs").as_double(), 0);

  // A second share is a new token; revoking ends both; a later share works again.
  const std::string second = token_of(share(s, id, r.token));
  EXPECT_NE(second, first);
  EXPECT_EQ(s.get("/api/share/" + second).status, 200);
  auto revoked = share(s, id, r.token, "share/revoke");
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(revoked.json().at("revoked"), 2);
  for (const auto& tok : {first, second}) expect_error(s.get("/api/share/" + tok), 404, "NO_SHARE");
  const std::string third = token_of(share(s, id, r.token));
  EXPECT_EQ(s.get("/api/share/" + third).json().at("status"), "ACCEPTED");

  // Only the trip's rider shares or revokes.
  expect_error(share(s, id, stranger.token), 403, "NOT_YOUR_TRIP");
  expect_error(share(s, id, stranger.token, "share/revoke"), 403, "NOT_YOUR_TRIP");
  expect_error(share(s, id, d.token), 403, "ROLE_FORBIDDEN");
  expect_error(share(s, 999, r.token), 404, "NO_TRIP");
  for (const char* bad : {"/api/share/", "/api/share/nonsense", "/api/share/a/b"})
    EXPECT_EQ(s.get(bad).status, 404) << bad;

  // The ride ends: the link answers 404 and no new link is made.
  for (const char* a : {"arrived", "start", "complete"}) ASSERT_EQ(act(s, id, a, d.token).status, 200);
  expect_error(s.get("/api/share/" + third), 404, "RIDE_ENDED");
  expect_error(share(s, id, r.token), 403, "TRIP_NOT_IN_FLIGHT");
  // A cancelled trip's link ends the same way.
  const std::int64_t id2 = request_trip(s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  const std::string fourth = token_of(share(s, id2, r.token));
  ASSERT_EQ(act(s, id2, "cancel", r.token).status, 200);
  expect_error(s.get("/api/share/" + fourth), 404, "RIDE_ENDED");
}

// What a shared link never shows, in any status of the ride: the members and
// texts of the table below, nor anything of the rider's other trip.
TEST(ShareLinks, ShowsNothingBeyondTheRide) {
  RouteServer s;
  const std::string admin = s.admin_token();
  Account r = account(s, "rider", "rita@x.com", "Rita Rider");
  Account d = online_driver(s, admin, "dan@x.com", C_LAT, C_LON, "Dan Driver");
  Account d2 = online_driver(s, admin, "eve@x.com", D_LAT, D_LON, "Eve Other");
  bj::object b{{"pickup", bj::object{{"lat", P_LAT}, {"lon", P_LON}, {"label", "Shared pickup"}}},
               {"dropoff", point(D_LAT, D_LON)}};
  const std::int64_t id = s.post("/api/trips", bj::value(b), r.token).json().at("id").as_int64();
  bj::object other{{"pickup", bj::object{{"lat", D_LAT}, {"lon", D_LON}, {"label", "Secret other pickup"}}},
                   {"dropoff", point(C_LAT, C_LON)}};
  const std::int64_t id2 = s.post("/api/trips", bj::value(other), r.token).json().at("id").as_int64();
  ASSERT_EQ(act(s, id2, "accept", d2.token).status, 200);
  const std::string tok = token_of(share(s, id, r.token));
  const char* absent_members[] = {"id", "trip_id", "rider", "rider_id", "driver_id", "email", "fare_cents",
                                  "dist_m", "rating", "declined", "offered_to", "created"};
  const std::string absent_texts[] = {"rita@x.com", "Rita Rider", "dan@x.com", "eve@x.com", "Eve Other",
                                      "Secret other pickup", "\"" + std::to_string(r.id) + "\""};
  const auto check = [&](const char* when) {
    auto res = s.get("/api/share/" + tok);
    ASSERT_EQ(res.status, 200) << when;
    std::function<void(const bj::value&)> walk = [&](const bj::value& v) {
      if (v.is_object())
        for (const auto& [k, m] : v.get_object()) {
          for (const char* a : absent_members) EXPECT_NE(std::string(k), a) << when;
          walk(m);
        }
    };
    walk(res.json());
    for (const auto& text : absent_texts) EXPECT_EQ(res.body.find(text), std::string::npos) << when << ": " << text;
    EXPECT_NE(res.body.find("Shared pickup"), std::string::npos) << when;
  };
  check("offered");
  ASSERT_EQ(act(s, id, "accept", d.token).status, 200);
  check("accepted");
  ASSERT_EQ(act(s, id, "arrived", d.token).status, 200);
  check("arrived");
  ASSERT_EQ(act(s, id, "start", d.token).status, 200);
  check("in trip");
}

}  // namespace
}  // namespace cv::test::mobility
