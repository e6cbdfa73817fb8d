// The trip lifecycle, in process: request and dispatch, every
// action and refusal, cancellation by each party, fares, ratings, the lists.
#include "support/trips_support.h"
#include "support/route_server.h"
#include "trips/trips.h"

#include <atomic>
#include <cmath>
#include <sstream>

namespace cv::test::mobility {
namespace {

const char* VIEW_KEYS = "id,status,rider_id,driver_id,pickup,dropoff,fare_cents,dist_m,rider_rating,driver_rating,created";
const std::string FULL_KEYS = std::string(VIEW_KEYS) + ",driver,driver_position,rider";

class Trips : public ::testing::Test {
 protected:
  void SetUp() override {
    s = std::make_unique<RouteServer>();
    db = std::make_unique<Db>(s->db_path());
    admin = s->admin_token();
  }
  std::unique_ptr<RouteServer> s;
  std::unique_ptr<Db> db;
  std::string admin;
};

TEST_F(Trips, NoDriversOnlineGivesNoDrivers) {
  Account r = account(*s, "rider", "r@x.com", "Rita");
  auto a0 = db->last_audit();
  Response res = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON);
  ASSERT_EQ(res.status, 201) << res.body;
  auto v = res.json();
  EXPECT_EQ(keys(v), std::string(VIEW_KEYS) + ",rider");
  EXPECT_EQ(v.at("status"), "NO_DRIVERS");
  EXPECT_TRUE(v.at("driver_id").is_null());
  EXPECT_EQ(keys(v.at("pickup")), "lat,lon,label");
  EXPECT_EQ(v.at("pickup").at("label"), "Pickup");
  EXPECT_EQ(v.at("dropoff").at("label"), "Destination");
  EXPECT_EQ(v.at("pickup").at("lat"), P_LAT);
  EXPECT_EQ(keys(v.at("rider")), "id,name,rating");
  EXPECT_EQ(v.at("rider").at("name"), "Rita");
  EXPECT_TRUE(v.at("rider").at("rating").is_null());
  EXPECT_EQ(db->audit_trail(a0), "trip_request:" + std::to_string(v.at("id").as_int64()));
  // an online but unsubscribed driver cannot exist; an offline subscribed one is not offered
  Account d = account(*s, "driver", "d@x.com");
  subscribe(*s, admin, d.id);
  EXPECT_EQ(request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("status"), "NO_DRIVERS");
  // NO_DRIVERS can be cancelled
  auto id = v.at("id").as_int64();
  Response c = act(*s, id, "cancel", r.token);
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(c.json().at("status"), "CANCELLED");
}

TEST_F(Trips, LabelsAsSentAndNullStaysNull) {
  Account r = account(*s, "rider", "r@x.com");
  bj::object b{{"pickup", bj::object{{"lat", "39.17"}, {"lon", -77.19}, {"label", nullptr}}},
               {"dropoff", bj::object{{"lat", 39.18}, {"lon", "-77.185"}, {"label", "Home \u00e9"}}}};
  Response res = s->post("/api/trips", bj::value(b), r.token);
  ASSERT_EQ(res.status, 201) << res.body;
  auto v = res.json();
  EXPECT_TRUE(v.at("pickup").at("label").is_null());
  EXPECT_EQ(v.at("pickup").at("lat"), 39.17);
  EXPECT_EQ(v.at("dropoff").at("lon"), -77.185);
  EXPECT_EQ(v.at("dropoff").at("label"), "Home \u00e9");
  EXPECT_NE(res.body.find("Home \\u00e9"), std::string::npos);
}

TEST_F(Trips, FullRideByHandWithAuditAndViews) {
  Account r = account(*s, "rider", "r@x.com", "Rita");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON, "Dan");
  auto a0 = db->last_audit();
  Response res = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON);
  ASSERT_EQ(res.status, 201);
  auto v = res.json();
  std::int64_t id = v.at("id").as_int64();
  EXPECT_EQ(v.at("status"), "OFFERED");
  EXPECT_EQ(v.at("driver_id"), d.id);
  EXPECT_EQ(keys(v), FULL_KEYS);
  EXPECT_EQ(keys(v.at("driver")), "id,name,vehicle,plate,rating");
  EXPECT_EQ(v.at("driver").at("name"), "Dan");
  EXPECT_EQ(v.at("driver").at("vehicle"), "Sedan");
  EXPECT_EQ(v.at("driver").at("plate"), "DEMO");
  EXPECT_EQ(keys(v.at("driver_position")), "lat,lon,heading,at");
  EXPECT_EQ(v.at("driver_position").at("lat"), C_LAT);
  EXPECT_EQ(db->text("SELECT offered_to FROM trips WHERE id=" + std::to_string(id)), std::to_string(d.id));

  // The same view for every party.
  auto as_rider = s->get("/api/trip/" + std::to_string(id), r.token).json();
  auto as_driver = s->get("/api/trip/" + std::to_string(id), d.token).json();
  auto as_admin = s->get("/api/trip/" + std::to_string(id), admin).json();
  EXPECT_EQ(as_rider, as_driver);
  EXPECT_EQ(as_rider, as_admin);

  Response acc = act(*s, id, "accept", d.token);
  ASSERT_EQ(acc.status, 200) << acc.body;
  EXPECT_EQ(acc.json().at("status"), "ACCEPTED");
  EXPECT_FALSE(db->is_null("SELECT accepted_at FROM trips WHERE id=" + std::to_string(id)));
  expect_error(act(*s, id, "accept", d.token), 403, "NOT_OFFERED_TO_YOU");  // a second accept
  expect_error(act(*s, id, "start", d.token), 403, "CANNOT_START");
  expect_error(act(*s, id, "complete", d.token), 403, "CANNOT_COMPLETE");

  Response arr = act(*s, id, "arrived", d.token);
  ASSERT_EQ(arr.status, 200) << arr.body;
  EXPECT_EQ(arr.json().at("status"), "ARRIVED");
  expect_error(act(*s, id, "arrived", d.token), 403, "CANNOT_MARK_ARRIVED");

  Response st = act(*s, id, "start", d.token);
  ASSERT_EQ(st.status, 200) << st.body;
  auto sv = st.json();
  EXPECT_EQ(sv.at("status"), "IN_TRIP");
  ASSERT_TRUE(sv.at("dist_m").is_double());  // set with autodrive off too
  EXPECT_GT(sv.at("dist_m").as_double(), 1000.0);
  EXPECT_TRUE(sv.at("fare_cents").is_null());

  Response done = act(*s, id, "complete", d.token);
  ASSERT_EQ(done.status, 200) << done.body;
  auto dv = done.json();
  EXPECT_EQ(dv.at("status"), "COMPLETED");
  EXPECT_GE(dv.at("fare_cents").as_int64(), 500);
  EXPECT_FALSE(db->is_null("SELECT completed_at FROM trips WHERE id=" + std::to_string(id)));
  expect_error(act(*s, id, "cancel", r.token), 403, "CANNOT_CANCEL");
  expect_error(act(*s, id, "complete", d.token), 403, "CANNOT_COMPLETE");

  std::string t = std::to_string(id);
  EXPECT_EQ(db->audit_trail(a0), "trip_request:" + t + " trip_accept:" + t + " trip_arrived_manual:" + t +
                                     " trip_complete:" + t);

  // Ratings both ways; neither is audited.
  Response rr = act(*s, id, "rate", r.token, R"({"stars": 5})");
  ASSERT_EQ(rr.status, 200) << rr.body;
  EXPECT_EQ(rr.json().at("driver_rating"), 5);
  EXPECT_EQ(rr.json().at("driver").at("rating"), 5.0);
  Response dr = act(*s, id, "rate", d.token, R"({"stars": "3"})");
  ASSERT_EQ(dr.status, 200) << dr.body;
  EXPECT_EQ(dr.json().at("rider_rating"), 3);
  EXPECT_EQ(dr.json().at("rider").at("rating"), 3.0);
  EXPECT_EQ(db->audit_trail(a0).find("rate"), std::string::npos);
}

TEST_F(Trips, WrongRolesAndStrangersAreRefused) {
  Account r = account(*s, "rider", "r@x.com");
  Account r2 = account(*s, "rider", "r2@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  Account d2 = account(*s, "driver", "d2@x.com");
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  std::string path = "/api/trip/" + std::to_string(id);
  expect_error(s->get(path, r2.token), 403, "NOT_YOUR_TRIP");
  expect_error(s->get(path, d2.token), 403, "NOT_YOUR_TRIP");
  expect_error(s->get("/api/trip/999", r.token), 404, "NO_TRIP");
  expect_error(act(*s, 999, "accept", d.token), 404, "NO_TRIP");
  expect_error(act(*s, 999, "fly", d.token), 404, "NO_TRIP");
  expect_error(act(*s, id, "fly", d.token), 404, "NO_ACTION");
  expect_error(s->post(path, "{}", d.token), 404, "NO_ACTION");
  expect_error(s->post(path + "/", "{}", d.token), 404, "NO_ACTION");
  expect_error(act(*s, id, "Accept", d.token), 404, "NO_ACTION");
  expect_error(act(*s, id, "accept", d2.token), 403, "NOT_OFFERED_TO_YOU");
  expect_error(act(*s, id, "accept", r.token), 403, "NOT_OFFERED_TO_YOU");
  expect_error(act(*s, id, "decline", r.token), 403, "NOT_OFFERED_TO_YOU");
  expect_error(act(*s, id, "decline", d2.token), 403, "NOT_OFFERED_TO_YOU");
  expect_error(act(*s, id, "arrived", d.token), 403, "CANNOT_MARK_ARRIVED");
  expect_error(act(*s, id, "arrived", r.token), 403, "CANNOT_MARK_ARRIVED");
  expect_error(act(*s, id, "start", r.token), 403, "CANNOT_START");
  expect_error(act(*s, id, "complete", admin), 403, "CANNOT_COMPLETE");
  expect_error(act(*s, id, "cancel", admin), 403, "CANNOT_CANCEL");
  expect_error(act(*s, id, "cancel", d2.token), 403, "CANNOT_CANCEL");
  // further segments are ignored
  Response ok = s->post(path + "/accept/extra/segments", "{}", d.token);
  EXPECT_EQ(ok.status, 200) << ok.body;
  // the gate: riders only may request
  expect_error(request_trip(*s, d.token, P_LAT, P_LON, D_LAT, D_LON), 403, "ROLE_FORBIDDEN");
  EXPECT_EQ(request_trip(*s, d.token, P_LAT, P_LON, D_LAT, D_LON).json().at("need"), "rider");
  expect_error(request_trip(*s, "", P_LAT, P_LON, D_LAT, D_LON), 401, "AUTH_REQUIRED");
  expect_error(s->post("/api/trip/x/accept", "{}", ""), 401, "AUTH_REQUIRED");
  expect_error(s->post("/api/trip/x/accept", "{}", d.token), 500, "SERVER");
}

TEST_F(Trips, CancellationByEachParty) {
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  // the offered driver cancels; the trip keeps its driver
  std::int64_t a = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  auto a0 = db->last_audit();
  Response c1 = act(*s, a, "cancel", d.token);
  ASSERT_EQ(c1.status, 200) << c1.body;
  EXPECT_EQ(c1.json().at("status"), "CANCELLED");
  EXPECT_EQ(c1.json().at("driver_id"), d.id);
  EXPECT_EQ(db->audit_trail(a0), "trip_cancel:" + std::to_string(a));
  expect_error(act(*s, a, "cancel", r.token), 403, "CANNOT_CANCEL");
  // the driver is free again: the rider's next trip is offered, accepted, cancelled by the rider
  auto b = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json();
  EXPECT_EQ(b.at("status"), "OFFERED");
  std::int64_t bid = b.at("id").as_int64();
  ASSERT_EQ(act(*s, bid, "accept", d.token).status, 200);
  Response c2 = act(*s, bid, "cancel", r.token);
  ASSERT_EQ(c2.status, 200);
  EXPECT_EQ(c2.json().at("status"), "CANCELLED");
  expect_error(act(*s, bid, "arrived", d.token), 403, "CANNOT_MARK_ARRIVED");
}

TEST_F(Trips, DispatchOrderBusyAndMissingPositions) {
  Account r = account(*s, "rider", "r@x.com");
  // Two drivers at exactly the same place: the lower id gets the offer.
  Account d1 = online_driver(*s, admin, "d1@x.com", 39.17, -77.19);
  Account d2 = online_driver(*s, admin, "d2@x.com", 39.17, -77.19);
  // A nearer driver whose position is null is skipped.
  Account d3 = online_driver(*s, admin, "d3@x.com", P_LAT, P_LON);
  db->exec("UPDATE drivers SET lat=NULL WHERE user_id=" + std::to_string(d3.id));
  auto t1 = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json();
  EXPECT_EQ(t1.at("driver_id"), d1.id);
  // d1 is busy with an offer: the next trip goes to d2, then nobody is free.
  auto t2 = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json();
  EXPECT_EQ(t2.at("driver_id"), d2.id);
  EXPECT_EQ(request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("status"), "NO_DRIVERS");
  // a nearer driver wins by great-circle distance
  Account d4 = online_driver(*s, admin, "d4@x.com", P_LAT + 0.001, P_LON);
  EXPECT_EQ(request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("driver_id"), d4.id);
  // busy in each busy status: accepted, arrived, in trip
  std::int64_t id1 = t1.at("id").as_int64();
  ASSERT_EQ(act(*s, id1, "accept", d1.token).status, 200);
  EXPECT_EQ(request_trip(*s, r.token, 39.17, -77.19, D_LAT, D_LON).json().at("status"), "NO_DRIVERS");
  ASSERT_EQ(act(*s, id1, "arrived", d1.token).status, 200);
  EXPECT_EQ(request_trip(*s, r.token, 39.17, -77.19, D_LAT, D_LON).json().at("status"), "NO_DRIVERS");
  ASSERT_EQ(act(*s, id1, "start", d1.token).status, 200);
  EXPECT_EQ(request_trip(*s, r.token, 39.17, -77.19, D_LAT, D_LON).json().at("status"), "NO_DRIVERS");
  ASSERT_EQ(act(*s, id1, "complete", d1.token).status, 200);
  EXPECT_EQ(request_trip(*s, r.token, 39.17, -77.19, D_LAT, D_LON).json().at("driver_id"), d1.id);
  // going offline drops the driver out of the next dispatch but leaves the offer
  Account d5 = online_driver(*s, admin, "d5@x.com", 39.17, -77.19);
  go_online(*s, d5.token, false);
  EXPECT_EQ(request_trip(*s, r.token, 39.17, -77.19, D_LAT, D_LON).json().at("status"), "NO_DRIVERS");
}

TEST_F(Trips, DeclinesRedispatchAndEndInNoDrivers) {
  Account r = account(*s, "rider", "r@x.com");
  Account near = online_driver(*s, admin, "near@x.com", P_LAT + 0.001, P_LON);
  Account mid = online_driver(*s, admin, "mid@x.com", P_LAT + 0.002, P_LON);
  Account far = online_driver(*s, admin, "far@x.com", P_LAT + 0.003, P_LON);
  auto v = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json();
  std::int64_t id = v.at("id").as_int64();
  std::string t = std::to_string(id);
  EXPECT_EQ(v.at("driver_id"), near.id);
  EXPECT_EQ(db->text("SELECT declined FROM trips WHERE id=" + t), "");
  auto a0 = db->last_audit();
  Response d1 = act(*s, id, "decline", near.token);
  ASSERT_EQ(d1.status, 200) << d1.body;
  EXPECT_EQ(d1.json().at("status"), "OFFERED");  // the view after the new dispatch
  EXPECT_EQ(d1.json().at("driver_id"), mid.id);
  EXPECT_EQ(db->text("SELECT offered_to FROM trips WHERE id=" + t), std::to_string(mid.id));
  expect_error(act(*s, id, "accept", near.token), 403, "NOT_OFFERED_TO_YOU");
  Response d2 = act(*s, id, "decline", mid.token);
  EXPECT_EQ(d2.json().at("driver_id"), far.id);
  EXPECT_EQ(db->text("SELECT declined FROM trips WHERE id=" + t),
            "[" + std::to_string(near.id) + ", " + std::to_string(mid.id) + "]");
  // a declined trip is no longer in the decliner's list
  auto mine = s->get("/api/trips/mine", near.token).json().at("trips").as_array();
  EXPECT_TRUE(mine.empty());
  Response d3 = act(*s, id, "decline", far.token);
  ASSERT_EQ(d3.status, 200);
  EXPECT_EQ(d3.json().at("status"), "NO_DRIVERS");
  EXPECT_TRUE(d3.json().at("driver_id").is_null());
  EXPECT_EQ(keys(d3.json()), std::string(VIEW_KEYS) + ",rider");
  EXPECT_TRUE(db->is_null("SELECT offered_to FROM trips WHERE id=" + t));
  EXPECT_EQ(db->audit_trail(a0), "trip_decline:" + t + " trip_decline:" + t + " trip_decline:" + t);
  expect_error(act(*s, id, "decline", far.token), 403, "NOT_OFFERED_TO_YOU");
  // a decliner is never offered the same trip again, even when it is the only one free
  auto w = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json();
  EXPECT_EQ(w.at("driver_id"), near.id);
}

TEST_F(Trips, Fares) {
  // The fare is fare_for over the stored distance and the time from the start
  // (or the request) to the completion, by the server's clock: here a clock
  // the test sets, so every fare is known to the cent.
  s->set_time(1.8e9);
  admin = s->admin_token();  // the token made before the clock was set has expired by it
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  struct Case {
    double dist_m, secs;
    std::int64_t fare;  // 250 + 120 per km + 25 per minute, whole cents down, at least 500
  } cases[] = {{3000, 600, 860}, {4321, 437, 950}, {1000, 60, 500}};
  for (const Case& c : cases) {
    std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
    for (const char* a : {"accept", "arrived", "start"}) ASSERT_EQ(act(*s, id, a, d.token).status, 200);
    std::ostringstream sql;
    sql.precision(17);
    sql << "UPDATE trips SET dist_m=" << c.dist_m << " WHERE id=" << id;
    db->exec(sql.str());
    s->advance_time(c.secs);
    auto v = act(*s, id, "complete", d.token).json();
    EXPECT_EQ(v.at("fare_cents"), c.fare) << c.dist_m << " m, " << c.secs << " s";
    EXPECT_EQ(db->num("SELECT fare_cents FROM trips WHERE id=" + std::to_string(id)), c.fare);
  }
  // no start time: counted from the request; no distance: time alone
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  db->exec("UPDATE trips SET status='IN_TRIP', driver_id=" + std::to_string(d.id) + ", dist_m=NULL WHERE id=" +
           std::to_string(id));
  s->advance_time(6000);
  EXPECT_EQ(act(*s, id, "complete", d.token).json().at("fare_cents"), 2750);
}

TEST_F(Trips, RatingRules) {
  Account r = account(*s, "rider", "r@x.com");
  Account stranger = account(*s, "rider", "s@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  // stars outside 1..5 first, from anyone
  expect_error(act(*s, id, "rate", stranger.token, R"({"stars": 0})"), 400, "STARS_1_TO_5");
  expect_error(act(*s, id, "rate", stranger.token, R"({"stars": 6})"), 400, "STARS_1_TO_5");
  expect_error(act(*s, id, "rate", r.token, "{}"), 400, "STARS_1_TO_5");
  expect_error(act(*s, id, "rate", r.token, R"({"stars": 0.9})"), 400, "STARS_1_TO_5");
  for (const char* huge : {R"({"stars": 1e300})", R"({"stars": -1e20})", R"({"stars": "99999999999999999999"})"})
    expect_error(act(*s, id, "rate", r.token, huge), 400, "STARS_1_TO_5");
  expect_error(act(*s, id, "rate", r.token, R"({"stars": 5})"), 403, "TRIP_NOT_COMPLETED");
  expect_error(act(*s, id, "rate", r.token, R"({"stars": "abc"})"), 500, "SERVER");
  expect_error(act(*s, id, "rate", r.token, R"({"stars": "4.5"})"), 500, "SERVER");
  expect_error(act(*s, id, "rate", r.token, R"({"stars": null})"), 500, "SERVER");
  expect_error(act(*s, id, "rate", r.token, R"([5])"), 500, "SERVER");
  for (const char* a : {"accept", "arrived", "start", "complete"}) ASSERT_EQ(act(*s, id, a, d.token).status, 200);
  expect_error(act(*s, id, "rate", stranger.token, R"({"stars": 5})"), 403, "NOT_YOUR_TRIP");
  expect_error(act(*s, id, "rate", admin, R"({"stars": 5})"), 403, "NOT_YOUR_TRIP");
  std::string did = std::to_string(d.id);
  // 4.9 counts as 4, then 5: the trip keeps 5, the account gets both
  ASSERT_EQ(act(*s, id, "rate", r.token, R"({"stars": 4.9})").json().at("driver_rating"), 4);
  auto v = act(*s, id, "rate", r.token, R"({"stars": " 5 "})").json();
  EXPECT_EQ(v.at("driver_rating"), 5);
  EXPECT_EQ(db->text("SELECT rating_n FROM users WHERE id=" + did), "2");
  EXPECT_EQ(db->text("SELECT rating_sum FROM users WHERE id=" + did), "9");
  EXPECT_EQ(v.at("driver").at("rating"), 4.5);
  // 33 stars in 8 ratings show as 4.12 (ties to even)
  db->exec("UPDATE users SET rating_sum=33, rating_n=8 WHERE id=" + did);
  auto w = s->get("/api/trip/" + std::to_string(id), r.token);
  EXPECT_NE(w.body.find("\"rating\": 4.12}"), std::string::npos) << w.body;
  db->exec("UPDATE users SET rating_sum=35, rating_n=8 WHERE id=" + did);
  EXPECT_EQ(s->get("/api/trip/" + std::to_string(id), r.token).json().at("driver").at("rating"), 4.38);
  // true counts as 1
  EXPECT_EQ(act(*s, id, "rate", d.token, R"({"stars": true})").json().at("rider_rating"), 1);
}

TEST_F(Trips, ListsAreNewestFirstAndCappedAtThirty) {
  Account r = account(*s, "rider", "r@x.com");
  for (int i = 0; i < 32; ++i) ASSERT_EQ(request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).status, 201);
  auto list = s->get("/api/trips/mine", r.token).json().at("trips").as_array();
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().at("id"), 32);
  EXPECT_EQ(list.back().at("id"), 3);
  EXPECT_EQ(keys(s->get("/api/trips/mine", admin).json()), "trips");
  EXPECT_TRUE(s->get("/api/trips/mine", admin).json().at("trips").as_array().empty());
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON);
  auto dl = s->get("/api/trips/mine", d.token).json().at("trips").as_array();
  ASSERT_EQ(dl.size(), 1u);
  EXPECT_EQ(dl[0].at("status"), "OFFERED");
}

// Rows that only a hand-edited file holds: a driver id with no drivers row
// (or no account at all), a drivers row without its account, a rider with
// no account. Each view leaves out what is missing, and the trip, the
// lists and the administrator's overview show one and the same bytes.
TEST_F(Trips, ViewsLeaveOutMissingPartiesAlike) {
  Account r = account(*s, "rider", "r@x.com", "Rita");  // id 2
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON, "Dan");  // id 3
  ASSERT_EQ(d.id, 3);
  const std::string rid = std::to_string(r.id), did = std::to_string(d.id);
  db->exec("INSERT INTO drivers(user_id, vehicle, plate, lat, lon, heading, pos_at) VALUES (90, 'Van', 'X1', 1.5, 2.5, 90, 7)");
  db->exec("UPDATE users SET rating_sum=35, rating_n=8 WHERE id=" + did);
  struct Case {
    const char* rider_id;
    std::string driver_id;
    const char* keys;    // the view's members after the trip's own
    const char* driver;  // the "driver" member as written, or "" when absent
  } cases[] = {
      {"2", did, "driver,driver_position,rider", R"({"id": 3, "name": "Dan", "vehicle": "Sedan", "plate": "DEMO", "rating": 4.38})"},
      {"2", "NULL", "rider", ""},
      {"2", "99", "rider", ""},      // no account, no drivers row
      {"2", rid, "rider", ""},       // an account without a drivers row
      {"2", "90", "driver,driver_position,rider", R"({"id": 90, "name": "", "vehicle": "Van", "plate": "X1", "rating": null})"},
      {"77", did, "driver,driver_position", R"({"id": 3, "name": "Dan", "vehicle": "Sedan", "plate": "DEMO", "rating": 4.38})"},
      {"NULL", "NULL", "", ""},
  };
  for (const Case& c : cases) {
    db->exec(std::string("INSERT INTO trips(rider_id, driver_id, status, p_lat, p_lon, d_lat, d_lon, created) VALUES (") +
             c.rider_id + ", " + c.driver_id + ", 'ACCEPTED', 1, 2, 3, 4, 5)");
    const std::string id = db->text("SELECT max(id) FROM trips");
    SCOPED_TRACE(std::string("rider ") + c.rider_id + ", driver " + c.driver_id);
    const Response one = s->get("/api/trip/" + id, admin);
    ASSERT_EQ(one.status, 200) << one.body;
    const auto v = one.json();
    EXPECT_EQ(keys(v), std::string(VIEW_KEYS) + (*c.keys ? "," : "") + c.keys);
    if (*c.driver) {
      EXPECT_NE(one.body.find(std::string("\"driver\": ") + c.driver), std::string::npos) << one.body;
    }
    if (c.driver_id == "90") {
      EXPECT_NE(one.body.find(R"("driver_position": {"lat": 1.5, "lon": 2.5, "heading": 90.0, "at": 7.0})"),
                std::string::npos);
    }
    // The overview's newest trip is this one, written alike.
    const std::string overview = s->get("/api/admin/overview", admin).body;
    EXPECT_NE(overview.find("\"trips\": [" + one.body), std::string::npos);
    // Ended before the next case: a driver holds one trip in flight at most.
    db->exec("UPDATE trips SET status='COMPLETED' WHERE id=" + id);
  }
  // The lists: the rider's newest and the driver's newest trips, as the trip route shows them.
  const std::string mine = s->get("/api/trips/mine", r.token).body;
  const std::string newest_of_rider = db->text("SELECT max(id) FROM trips WHERE rider_id=2");
  EXPECT_EQ(mine.rfind("{\"trips\": [" + s->get("/api/trip/" + newest_of_rider, admin).body, 0), 0u);
  const std::string newest_of_driver = db->text("SELECT max(id) FROM trips WHERE driver_id=" + did);
  EXPECT_EQ(s->get("/api/trips/mine", d.token).body.rfind("{\"trips\": [" + s->get("/api/trip/" + newest_of_driver, admin).body, 0), 0u);
}

TEST_F(Trips, BadInputStoresNothing) {
  Account r = account(*s, "rider", "r@x.com");
  auto before = db->count("trips");
  expect_error(s->post("/api/trips", R"({"pickup": {"lat": 1, "lon": 2}})", r.token), 500, "SERVER");
  expect_error(s->post("/api/trips", R"({"dropoff": {"lat": 1, "lon": 2}})", r.token), 500, "SERVER");
  expect_error(s->post("/api/trips", R"({"pickup": {"lat": "abc", "lon": 2}, "dropoff": {"lat": 1, "lon": 2}})", r.token),
               500, "SERVER");
  expect_error(s->post("/api/trips", R"({"pickup": {"lat": 1}, "dropoff": {"lat": 1, "lon": 2}})", r.token), 500,
               "SERVER");
  expect_error(s->post("/api/trips", R"({"pickup": [1, 2], "dropoff": {"lat": 1, "lon": 2}})", r.token), 500,
               "SERVER");
  expect_error(s->post("/api/trips", R"({"pickup": {"lat": null, "lon": 2}, "dropoff": {"lat": 1, "lon": 2}})", r.token),
               500, "SERVER");
  expect_error(s->post("/api/trips", R"([1])", r.token), 500, "SERVER");
  expect_error(s->post("/api/trips", "not json", r.token), 500, "SERVER");
  expect_error(s->post("/api/trips", R"({"pickup": {"lat": 1, "lon": 2, "label": [1]}, "dropoff": {"lat": 1, "lon": 2}})",
                       r.token),
               500, "SERVER");
  // a position that is no number on Earth is refused before anything is stored
  for (const char* bad : {R"("nan")", R"("inf")", R"("-Infinity")"}) {
    std::string body = std::string(R"({"pickup": {"lat": )") + bad + R"(, "lon": 2}, "dropoff": {"lat": 1, "lon": 2}})";
    expect_error(s->post("/api/trips", body, r.token), 500, "SERVER");
  }
  EXPECT_EQ(db->count("trips"), before);
  expect_error(s->get("/api/trip/abc", r.token), 500, "SERVER");
  expect_error(s->get("/api/trip/12abc", r.token), 500, "SERVER");
  expect_error(s->get("/api/trip/-1", r.token), 404, "NO_TRIP");
  expect_error(s->get("/api/trip/+1", r.token), 404, "NO_TRIP");
}

TEST_F(Trips, AStepWhoseRouteFailsChangesNothing) {
  // A pickup so far off the map that no road node scores below the snapping
  // limit: dispatch still works (great-circle distance), the route does not.
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  ASSERT_EQ(s->post("/api/driver/autodrive", R"({"on": true})", d.token).status, 200);
  auto v = request_trip(*s, r.token, 1e300, P_LON, D_LAT, D_LON).json();
  ASSERT_EQ(v.at("status"), "OFFERED");
  std::int64_t id = v.at("id").as_int64();
  std::string t = std::to_string(id);
  auto a0 = db->last_audit();
  expect_error(act(*s, id, "accept", d.token), 500, "SERVER");
  EXPECT_EQ(db->text("SELECT status FROM trips WHERE id=" + t), "OFFERED");
  EXPECT_TRUE(db->is_null("SELECT accepted_at FROM trips WHERE id=" + t));
  // without autodrive the acceptance needs no route; the start does
  ASSERT_EQ(s->post("/api/driver/autodrive", R"({"on": false})", d.token).status, 200);
  ASSERT_EQ(act(*s, id, "accept", d.token).status, 200);
  // switching autodrive on needs the route to the pickup: refused, flag unchanged
  expect_error(s->post("/api/driver/autodrive", R"({"on": true})", d.token), 500, "SERVER");
  EXPECT_EQ(db->text("SELECT autodrive FROM drivers WHERE user_id=" + std::to_string(d.id)), "0");
  ASSERT_EQ(act(*s, id, "arrived", d.token).status, 200);
  expect_error(act(*s, id, "start", d.token), 500, "SERVER");
  EXPECT_EQ(db->text("SELECT status FROM trips WHERE id=" + t), "ARRIVED");
  EXPECT_TRUE(db->is_null("SELECT started_at FROM trips WHERE id=" + t));
  EXPECT_EQ(db->audit_trail(a0), "trip_accept:" + t + " trip_arrived_manual:" + t);
  // the trip can still be cancelled
  EXPECT_EQ(act(*s, id, "cancel", r.token).status, 200);
}

}  // namespace
}  // namespace cv::test::mobility
