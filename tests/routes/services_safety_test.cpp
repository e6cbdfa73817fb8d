/*
 * Checks the safety and admin routes. Raising an SOS stores an event and an audit row, and the
 * admin safety list shows the newest 100 events, newest first. The admin overview gathers drivers,
 * the newest 50 trips and each account's public view. The demo seed runs only when no restaurants
 * exist. Rows the routes cannot make quickly, such as 60 trips, are written directly through Db.
 */
#include "support/services_support.h"
#include "support/route_server.h"

namespace cv::test::services {
namespace {

std::string sos(Server& s, const std::string& token, const std::string& body) {
  Response r = s.post("/api/safety/sos", body, token);
  return std::to_string(r.status) + " " + r.body;
}

TEST(ServicesSafety, SosIsStoredAndAudited) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");  // id 2
  std::string admin = s.admin_token();
  std::string note301;
  // 300 three-byte signs are 900 bytes, and the "!" makes 301 code points.
  for (int i = 0; i < 301; ++i) note301 += i < 300 ? "\xE2\x9A\xA0" : "!";  // ⚠ × 300, then "!"
  // An empty body is accepted and stores no trip and an empty note.
  EXPECT_EQ(sos(s, rider, ""), R"(201 {"id": 1, "raised": true})");
  // The note is cut to 300 code points, its first 900 bytes, so the trailing "!" is lost.
  EXPECT_EQ(sos(s, rider, boost::json::serialize(boost::json::object{{"trip_id", 999}, {"note", note301}})),
            R"(201 {"id": 2, "raised": true})");
  // The admin may raise one too, and an object note is kept as its JSON text.
  EXPECT_EQ(sos(s, admin, R"({"trip_id": null, "note": {"help": true}})"), R"(201 {"id": 3, "raised": true})");
  // trip_id as numeric text is stored as the integer 7, and the number note as the text "42".
  EXPECT_EQ(sos(s, rider, R"({"trip_id": "7", "note": 42})"), R"(201 {"id": 4, "raised": true})");
  for (const char* body : {R"({"trip_id": [1]})", R"({"trip_id": {"id": 1}})", R"([1])"})
    expect_error(s.post("/api/safety/sos", body, rider), 500, "SERVER");
  expect_error(s.post("/api/safety/sos", "{}", ""), 401, "AUTH_REQUIRED");

  Response r = s.get("/api/admin/safety", admin);
  ASSERT_EQ(r.status, 200);
  // Events come newest first, so events[3] is the first SOS.
  auto events = r.json().at("events").as_array();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(keys(events[0]), "id,user_id,trip_id,kind,note,at");
  EXPECT_EQ(events[3].at("user_id"), 2);
  EXPECT_TRUE(events[3].at("trip_id").is_null());
  EXPECT_EQ(events[3].at("note"), "");
  EXPECT_EQ(events[3].at("kind"), "SOS");
  EXPECT_EQ(events[2].at("trip_id"), 999);
  EXPECT_EQ(events[2].at("note").as_string(), note301.substr(0, 900));
  EXPECT_EQ(events[1].at("user_id"), 1);
  EXPECT_EQ(events[1].at("note"), R"({"help": true})");
  EXPECT_EQ(events[0].at("trip_id"), 7);
  EXPECT_EQ(events[0].at("note"), "42");

  Db db(s.db_path());
  EXPECT_EQ(db.count("safety_events"), 4);
  std::string trail;
  // Each audit row holds the raiser's user id as actor and the event id as detail, giving "2:1 2:2
  // 1:3 2:4".
  for (const auto& row : db.rows("SELECT actor, detail FROM audit WHERE action='sos' ORDER BY id"))
    trail += (trail.empty() ? "" : " ") + row[0].value_or("") + ":" + row[1].value_or("");
  EXPECT_EQ(trail, "2:1 2:2 1:3 2:4");
  Response forbidden = s.get("/api/admin/safety", rider);
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.body, R"({"error": "ROLE_FORBIDDEN", "need": "admin"})");
}

TEST(ServicesSafety, SafetyListIsTheNewestHundred) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");
  for (int i = 0; i < 101; ++i) ASSERT_EQ(sos(s, rider, "{}").substr(0, 3), "201");
  auto events = s.get("/api/admin/safety", s.admin_token()).json().at("events").as_array();
  // Of 101 events only the newest 100 are listed, ids 101 down to 2.
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.front().at("id"), 101);
  EXPECT_EQ(events.back().at("id"), 2);
}

TEST(ServicesSafety, OverviewHoldsDriversTripsAndEveryAccount) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x", "Rita");  // id 2
  s.signup("driver", "d@x", "Dan");                       // id 3
  s.signup("driver", "e@x", "Eve");                       // id 4
  std::string admin = s.admin_token();
  {
    Db db(s.db_path());
    // The recursive query counts i from 1 to 60 and inserts one trip per value for rider 2, giving
    // trip ids 1 to 60.
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60) "
            "INSERT INTO trips(rider_id, status, p_lat, p_lon, d_lat, d_lon, created) "
            "SELECT 2, 'NO_DRIVERS', 39.17, -77.19, 39.18, -77.2, 1.0 FROM n");
    // 33 over 8 ratings is 4.125, which the public view shows as 4.12.
    db.exec("UPDATE users SET rating_sum=33, rating_n=8 WHERE id=2");
  }
  Response r = s.get("/api/admin/overview", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  auto o = r.json();
  // Our writer's form throughout (", " and ": ").
  EXPECT_EQ(r.body.rfind(R"({"drivers": [{"user_id": 3, "vehicle": "Sedan", "plate": "DEMO", "online": 0, )", 0), 0u);
  EXPECT_NE(r.body.find(R"("rating_note": null, "name": "Dan", "email": "d@x"}, {"user_id": 4)"), std::string::npos);
  EXPECT_NE(r.body.find(R"(], "users": [{"id": 1, "role": "admin", "name": "Dispatch Admin", )"), std::string::npos);
  EXPECT_EQ(r.body.substr(r.body.size() - 3), "}]}");
  EXPECT_EQ(keys(o), "drivers,trips,users");
  auto drivers = o.at("drivers").as_array();
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(keys(drivers[0]),
            "user_id,vehicle,plate,online,subscribed,sub_until,lat,lon,heading,autodrive,pos_at,rating_note,name,email");
  EXPECT_EQ(drivers[0].at("user_id"), 3);
  EXPECT_EQ(drivers[0].at("name"), "Dan");
  EXPECT_EQ(drivers[1].at("email"), "e@x");
  EXPECT_EQ(drivers[1].at("online"), 0);
  EXPECT_EQ(drivers[1].at("subscribed"), 0);
  auto trips = o.at("trips").as_array();
  // The trips are the newest 50 of 60, ids 60 down to 11.
  ASSERT_EQ(trips.size(), 50u);
  EXPECT_EQ(trips.front().at("id"), 60);
  EXPECT_EQ(trips.back().at("id"), 11);
  auto users = o.at("users").as_array();
  // All four accounts are listed, the admin first.
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(keys(users[0]), "id,role,name,email,rating,rating_n");
  EXPECT_EQ(users[0].at("role"), "admin");
  EXPECT_EQ(users[3].at("name"), "Eve");
  // Each entry is the public view, as /api/me gives it to a rider.
  EXPECT_EQ(users[1], s.get("/api/me", rider).json());
  EXPECT_EQ(users[1].at("rating"), 4.12);
  EXPECT_EQ(s.get("/api/admin/overview", rider).body, R"({"error": "ROLE_FORBIDDEN", "need": "admin"})");
}

TEST(ServicesSeed, DemoDataComesOnceAndOnlyWithNewRestaurants) {
  std::string db_path;
  RouteServer first;
  db_path = first.db_path();
  // Stopping the first server leaves its seeded file: 3 restaurants with 4 items each, and 3
  // listings.
  first.stop();
  {
    Db db(db_path);
    EXPECT_EQ(db.count("restaurants"), 3);
    EXPECT_EQ(db.count("food_items"), 12);
    EXPECT_EQ(db.count("listings"), 3);
    // Listings gone but restaurants present: the next start must not add listings.
    db.exec("DELETE FROM listings");
  }
  // The second server reopens the same file. With restaurants present it adds no listings and
  // seeds no second set of restaurants or items.
  ServerOptions again;
  again.use_existing_db = true;
  again.db_path = db_path;
  RouteServer second(again);
  EXPECT_EQ(second.get("/api/market/listings", second.signup("rider", "r@x")).body, "{\"listings\": []}");
  Db db(db_path);
  EXPECT_EQ(db.count("restaurants"), 3);
  EXPECT_EQ(db.count("food_items"), 12);
}

}  // namespace
}  // namespace cv::test::services
