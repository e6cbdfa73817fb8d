// Driver operations, in process: the subscription gate, the
// switches, position reports, the positions feed, earnings, subscriptions.
#include "support/trips_support.h"
#include "support/route_server.h"

#include "drivers/drivers.h"
#include "sim/sim.h"

#include <atomic>
#include <cmath>
#include <regex>
#include <sstream>

namespace cv::test::mobility {
namespace {

// Each test gets its own RouteServer, a Db opened on that server's database file for reading and
// seeding rows directly, and the admin token used to grant subscriptions.
class Drivers : public ::testing::Test {
 protected:
  void SetUp() override {
    s = std::make_unique<RouteServer>();
    // The Db is opened on the server's own file, so it can only be built once the server exists;
    // SQL run through it reads and changes the same rows the routes use.
    db = std::make_unique<Db>(s->db_path());
    admin = s->admin_token();
  }
  Response online(const Account& d, const std::string& body) { return s->post("/api/driver/online", body, d.token); }
  // Returns one column of this driver's row as text, e.g. "0" for online or "39.171" for lat; the
  // column name is spliced into the SQL as given.
  std::string col(const Account& d, const std::string& c) {
    return db->text("SELECT " + c + " FROM drivers WHERE user_id=" + std::to_string(d.id));
  }
  std::unique_ptr<RouteServer> s;
  std::unique_ptr<Db> db;
  std::string admin;
};

// A driver with no subscription cannot go online: the refusal is a 403 and is audited, while going
// offline still succeeds and is audited too.
TEST_F(Drivers, OnlineNeedsASubscription) {
  Account d = account(*s, "driver", "d@x.com");
  auto a0 = db->last_audit();
  Response r = online(d, R"({"online": true})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body,
            R"({"error": "SUBSCRIPTION_REQUIRED", "detail": "Driver subscription is not active. An administrator can activate it in the dispatch console."})");
  EXPECT_EQ(col(d, "online"), "0");
  // The refusal leaves its own audit entry even though the online column stays 0.
  EXPECT_EQ(db->audit_trail(a0), "online_refused_unsubscribed:");
  Response off = online(d, R"({"online": false})");
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, R"({"online": false})");
  EXPECT_EQ(db->audit_trail(a0), "online_refused_unsubscribed: offline:");
  // The string "false" is non-empty and so counts as on, which meets the subscription gate again.
  expect_error(online(d, R"({"online": "false"})"), 403, "SUBSCRIPTION_REQUIRED");  // "false" is on
  expect_error(s->post("/api/driver/online", R"({"online": true})", admin), 403, "ROLE_FORBIDDEN");
  // A body that parses as JSON but is not an object fails as a 500 SERVER, not a 400.
  expect_error(online(d, R"([true])"), 500, "SERVER");
}

// The cases fix the switch's truthiness: non-zero numbers and non-empty strings, arrays and
// objects are on; 0, 0.0, "", [], {}, null, a missing key and a body that is not JSON at all are
// off.
TEST_F(Drivers, SwitchRules) {
  Account d = account(*s, "driver", "d@x.com");
  subscribe(*s, admin, d.id);
  EXPECT_EQ(col(d, "online"), "0");  // activation does not put the driver online
  struct Case {
    const char* body;
    bool on;
  } cases[] = {{R"({"online": "false"})", true}, {R"({"online": 0})", false}, {R"({"online": 2})", true},
               {R"({"online": ""})", false},     {R"({"online": [0]})", true}, {R"({"online": []})", false},
               {R"({"online": {"a": 1}})", true}, {R"({"online": {}})", false}, {R"({"online": null})", false},
               {R"({"online": 0.5})", true},     {R"({})", false},            {R"({"online": true})", true},
               {R"({"online": 0.0})", false},    {"not json", false}};
  for (const auto& c : cases) {
    Response r = online(d, c.body);
    ASSERT_EQ(r.status, 200) << c.body << " " << r.body;
    EXPECT_EQ(r.json().at("online"), c.on) << c.body;
    EXPECT_EQ(col(d, "online"), c.on ? "1" : "0") << c.body;
  }
  // twice online: 200 twice and two entries
  auto a0 = db->last_audit();
  // Going online twice is not collapsed: both calls answer 200 and each writes an "online" entry.
  EXPECT_EQ(online(d, R"({"online": 1})").status, 200);
  EXPECT_EQ(online(d, R"({"online": 1})").status, 200);
  EXPECT_EQ(db->audit_trail(a0), "online: online:");
  // autodrive switch: same rules, no audit
  for (const auto& c : cases) {
    std::string body = c.body;
    // Rewrites the 8-character key "online" to "on" so the same table drives the autodrive switch;
    // "{}" and "not json" have no such key and pass through unchanged.
    auto at = body.find("\"online\"");
    if (at != std::string::npos) body.replace(at, 8, "\"on\"");
    Response r = s->post("/api/driver/autodrive", body, d.token);
    ASSERT_EQ(r.status, 200) << body << " " << r.body;
    EXPECT_EQ(r.json().at("autodrive"), c.on) << body;
    EXPECT_EQ(col(d, "autodrive"), c.on ? "1" : "0") << body;
  }
  // The trail is unchanged since the two online calls, so the autodrive switch writes no audit
  // entry.
  EXPECT_EQ(db->audit_trail(a0), "online: online:");
}

TEST_F(Drivers, SubscriptionRoute) {
  Account d = account(*s, "driver", "d@x.com");
  Account r = account(*s, "rider", "r@x.com");
  std::string did = std::to_string(d.id);
  auto a0 = db->last_audit();
  // sub_until is measured from the server's own time, with a 5 second tolerance for the time the
  // requests take.
  double t0 = s->get("/api/health").json().at("time").as_double();
  Response a = s->post("/api/admin/subscription", bj::value(bj::object{{"driver_id", d.id}, {"active", true}}), admin);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"driver_id\": " + did + ", \"subscribed\": true}");
  EXPECT_EQ(col(d, "subscribed"), "1");
  EXPECT_EQ(col(d, "online"), "0");
  double until = db->num("SELECT sub_until FROM drivers WHERE user_id=" + did);
  // The default activation lasts 30 days: 30 × 86400 = 2592000 seconds past t0.
  EXPECT_NEAR(until - t0, 2592000.0, 5.0);
  // days as a text, with a fraction cut toward zero
  s->post("/api/admin/subscription", "{\"driver_id\": \"" + did + "\", \"active\": 1, \"days\": 2.9}", admin);
  EXPECT_NEAR(db->num("SELECT sub_until FROM drivers WHERE user_id=" + did) - t0, 2 * 86400.0, 5.0);
  s->post("/api/admin/subscription", "{\"driver_id\": " + did + ", \"active\": 1, \"days\": \"7\"}", admin);
  EXPECT_NEAR(db->num("SELECT sub_until FROM drivers WHERE user_id=" + did) - t0, 7 * 86400.0, 5.0);
  // days beyond 64 bits are still a whole number of days
  Response huge = s->post("/api/admin/subscription",
                          "{\"driver_id\": " + did + ", \"active\": 1, \"days\": \"99999999999999999999\"}", admin);
  EXPECT_EQ(huge.status, 200) << huge.body;
  // 99999999999999999999 × 86400 ≈ 8.64e24 seconds, which dwarfs t0, so the value is compared
  // absolutely with a 1e10 tolerance.
  EXPECT_NEAR(db->num("SELECT sub_until FROM drivers WHERE user_id=" + did), 8.64e24, 1e10);
  // Back to 7 days, so the check after the two bad requests shows they left sub_until as it was.
  s->post("/api/admin/subscription", "{\"driver_id\": " + did + ", \"active\": 1, \"days\": \"7\"}", admin);
  // bad days: nothing changes
  expect_error(s->post("/api/admin/subscription", "{\"driver_id\": " + did + ", \"active\": 1, \"days\": \"x\"}", admin),
               500, "SERVER");
  expect_error(s->post("/api/admin/subscription", "{\"driver_id\": " + did + ", \"active\": 1, \"days\": null}", admin),
               500, "SERVER");
  EXPECT_NEAR(db->num("SELECT sub_until FROM drivers WHERE user_id=" + did) - t0, 7 * 86400.0, 5.0);
  // "days" is not read when suspending
  go_online(*s, d.token);
  // An empty string for active is off, so this suspends; the unreadable days value is not looked
  // at and does not fail the request.
  Response off = s->post("/api/admin/subscription", "{\"driver_id\": " + did + ", \"active\": \"\", \"days\": \"x\"}", admin);
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.json().at("subscribed"), false);
  EXPECT_EQ(col(d, "subscribed"), "0");
  EXPECT_EQ(col(d, "online"), "0");
  // Suspension also takes the driver offline and clears sub_until to NULL.
  EXPECT_TRUE(db->is_null("SELECT sub_until FROM drivers WHERE user_id=" + did));
  std::string on = "subscription_set:" + did + "=True ";
  // Five activations succeeded (default, 2.9, "7", the huge value, "7") and each is audited as
  // =True; the two failed requests left no entry.
  EXPECT_EQ(db->audit_trail(a0), on + on + on + on + on + "online: subscription_set:" + did + "=False");
  // A rider's id has no driver row, hence 404 NO_DRIVER rather than a 500.
  expect_error(s->post("/api/admin/subscription", bj::value(bj::object{{"driver_id", r.id}, {"active", true}}), admin),
               404, "NO_DRIVER");
  expect_error(s->post("/api/admin/subscription", R"({"active": true})", admin), 500, "SERVER");
  expect_error(s->post("/api/admin/subscription", R"({"driver_id": "abc"})", admin), 500, "SERVER");
  // 1.5e300 cannot be taken as an integer id, so it fails like the text id above it.
  expect_error(s->post("/api/admin/subscription", R"({"driver_id": 1.5e300})", admin), 500, "SERVER");
  expect_error(s->post("/api/admin/subscription", "{\"driver_id\": " + did + "}", d.token), 403, "ROLE_FORBIDDEN");
}

TEST_F(Drivers, PositionReports) {
  Account d = account(*s, "driver", "d@x.com");
  auto a0 = db->last_audit();
  // Numbers may arrive as strings; both are stored and read back as the numbers they spell.
  Response r = s->post("/api/driver/position", R"({"lat": "39.171", "lon": -77.19, "heading": "45.5"})", d.token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"stored": true})");
  EXPECT_EQ(col(d, "lat"), "39.171");
  EXPECT_EQ(col(d, "heading"), "45.5");
  // With no heading the stored heading becomes 0, and a position outside the map is stored all the
  // same.
  s->post("/api/driver/position", R"({"lat": 50, "lon": 10})", d.token);  // outside the map, heading 0
  EXPECT_EQ(col(d, "lat"), "50.0");
  EXPECT_EQ(col(d, "heading"), "0.0");
  expect_error(s->post("/api/driver/position", R"({"lat": 1})", d.token), 500, "SERVER");
  expect_error(s->post("/api/driver/position", R"({"lat": 1, "lon": "x"})", d.token), 500, "SERVER");
  // A heading that is present but null fails, unlike a heading left out.
  expect_error(s->post("/api/driver/position", R"({"lat": 1, "lon": 2, "heading": null})", d.token), 500, "SERVER");
  // no infinite or NaN position or heading is stored
  for (const char* body : {R"({"lat": "inf", "lon": 2})", R"({"lat": 1, "lon": "nan"})",
                           R"({"lat": 1, "lon": 2, "heading": "-infinity"})"})
    expect_error(s->post("/api/driver/position", body, d.token), 500, "SERVER");
  // Every refused report left the last accepted latitude in place, and no report, accepted or not,
  // wrote an audit entry.
  EXPECT_EQ(col(d, "lat"), "50.0");
  EXPECT_EQ(db->audit_trail(a0), "");
}

// A simulation step places its cars in a few statements (batches of 16, 4
// and 1 here): each row ends exactly as one statement per car leaves it,
// a car without a heading keeps the one it has, and no other row moves.
TEST_F(Drivers, StepPlacesEachCarAsAReportWould) {
  // 21 placed cars split into batches of 16, 4 and 1; one more account, cars[21], is made but
  // never placed.
  constexpr int CARS = 21;
  s->set_time(1.9e9);
  std::vector<Account> cars;
  for (int i = 0; i <= CARS; ++i) cars.push_back(account(*s, "driver", "car" + std::to_string(i) + "@x.com"));
  Store& store = s->app().store;
  // Latitude moves a third of a degree per car and longitude by 1e-7, so any rounding difference
  // shows; odd cars have no heading, e.g. car 2 gets 34.6 and car 3 none.
  const auto place = [&](int i) {
    const double k = i;
    return sim::CarPlace{cars[static_cast<std::size_t>(i)].id, {39.1 + k / 3.0, -77.2 - k * 1e-7},
                         i % 2 ? std::nullopt : std::optional<double>(k * 17.3)};
  };
  // Resets every car to (1, 2) with heading 7.5, so both runs start from identical rows.
  const auto start = [&] {
    for (int i = 0; i <= CARS; ++i) drivers::place_car(store, cars[static_cast<std::size_t>(i)].id, {1, 2}, 7.5);
  };
  const auto rows = [&] {
    std::vector<std::string> out;
    // The whole /api/me body is compared, which covers every column of each driver row.
    for (const Account& c : cars) out.push_back(s->get("/api/me", c.token).body);
    return out;
  };
  start();
  for (int i = 0; i < CARS; ++i) {
    const sim::CarPlace c = place(i);
    drivers::place_car(store, c.driver, c.pos, c.heading);
  }
  // The baseline: each car written by its own place_car call.
  const std::vector<std::string> one_by_one = rows();
  start();
  std::vector<sim::CarPlace> step;
  for (int i = 0; i < CARS; ++i) step.push_back(place(i));
  // The same places written by place_cars inside one store batch must leave every row byte for
  // byte as the baseline.
  store.batch([&] { drivers::place_cars(store, step); });
  EXPECT_EQ(rows(), one_by_one);
  // cars[1] is odd and had no heading, so it keeps the 7.5 set by start.
  EXPECT_EQ(col(cars[1], "heading"), "7.5");
  EXPECT_EQ(col(cars[CARS], "lat"), "1.0") << "a driver of no step stays";
}

// A driver's /api/me, read in one statement: the account's public view, then
// every column of the driver's row in the table's order and types, the
// same bytes on both engines; an account without a driver row shows null.
TEST_F(Drivers, MeShowsTheAccountThenTheWholeDriverRow) {
  const Account d = account(*s, "driver", "dee@x.com", "Dee");
  const Response me = s->get("/api/me", d.token);
  ASSERT_EQ(me.status, 200);
  // \1 ties the driver row's user_id to the account id; vehicle and plate may be any text, lat and
  // lon need a decimal point, and the heading must be exactly 0.0.
  const std::regex shape(
      R"(\{"id": (\d+), "role": "driver", "name": "Dee", "email": "dee@x.com", "rating": null, "rating_n": 0, )"
      R"("driver": \{"user_id": \1, "vehicle": "[^"]*", "plate": "[^"]*", "online": 0, "subscribed": 0, )"
      R"("sub_until": null, "lat": -?\d+\.\d+, "lon": -?\d+\.\d+, "heading": 0\.0, "autodrive": 0, )"
      R"("pos_at": \d+(\.\d+)?, "rating_note": null\}\})");
  EXPECT_TRUE(std::regex_match(me.body, shape)) << me.body;
  EXPECT_EQ(me.json().at("id").as_int64(), d.id);
  // Removing the driver row directly makes /api/me show driver as null rather than fail.
  db->exec("DELETE FROM drivers WHERE user_id = " + std::to_string(d.id));
  EXPECT_EQ(s->get("/api/me", d.token).json().at("driver"), nullptr);
}

TEST_F(Drivers, PositionsFeed) {
  Account r = account(*s, "rider", "r@x.com");
  Account a = online_driver(*s, admin, "a@x.com", 39.17, -77.19, "Alice");
  Account b = online_driver(*s, admin, "b@x.com", 39.18, -77.2, "Bob");
  // Carl is neither subscribed nor online, so the feed leaves him out.
  Account c = account(*s, "driver", "c@x.com", "Carl");  // offline
  Response rr = s->get("/api/positions", r.token);
  ASSERT_EQ(rr.status, 200);
  auto v = rr.json();
  EXPECT_EQ(keys(v), "positions,server_time");
  auto list = v.at("positions").as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(keys(list[0]), "driver_id,name,lat,lon,heading,at");
  EXPECT_EQ(list[0].at("driver_id"), a.id);
  EXPECT_EQ(list[1].at("driver_id"), b.id);
  // A rider sees the name "Driver" for every car, while the admin below sees the real names.
  EXPECT_EQ(list[0].at("name"), "Driver");
  EXPECT_EQ(list[1].at("lat"), 39.18);
  auto admin_list = s->get("/api/positions", admin).json().at("positions").as_array();
  EXPECT_EQ(admin_list[0].at("name"), "Alice");
  EXPECT_EQ(admin_list[1].at("name"), "Bob");
  // A driver may read the feed as well.
  EXPECT_EQ(s->get("/api/positions", a.token).json().at("positions").as_array().size(), 2u);
  expect_error(s->get("/api/positions"), 401, "AUTH_REQUIRED");
  // every change shows at once: a report, going offline, a suspension, going online
  report_position(*s, b.token, 39.175, -77.195);
  EXPECT_EQ(s->get("/api/positions", r.token).json().at("positions").as_array()[1].at("lat"), 39.175);
  go_online(*s, a.token, false);
  EXPECT_EQ(s->get("/api/positions", r.token).json().at("positions").as_array().size(), 1u);
  subscribe(*s, admin, b.id, false);
  // Alice went offline and Bob was suspended, which takes him offline, so the feed is empty.
  EXPECT_EQ(s->get("/api/positions", admin).json().at("positions").as_array().size(), 0u);
  subscribe(*s, admin, c.id);
  go_online(*s, c.token);
  auto l3 = s->get("/api/positions", admin).json().at("positions").as_array();
  ASSERT_EQ(l3.size(), 1u);
  EXPECT_EQ(l3[0].at("name"), "Carl");
  // C_LAT is the centre, where registration placed the driver.
  EXPECT_EQ(l3[0].at("lat"), C_LAT);  // the centre, where registration put the driver
  // a null position is left out
  db->exec("UPDATE drivers SET lat=NULL WHERE user_id=" + std::to_string(c.id));
  // The direct SQL update does not mark the feed stale, so Alice's report is needed; Alice is
  // offline, and Carl's null latitude keeps him out, leaving 0.
  report_position(*s, a.token, 1, 1);  // any write that marks the feed stale
  EXPECT_EQ(s->get("/api/positions", admin).json().at("positions").as_array().size(), 0u);
}

TEST_F(Drivers, Earnings) {
  // A clock the test moves: each trip takes exactly its minutes.
  s->set_time(1.8e9);
  // The admin token issued before the clock jumped has expired at the new time.
  admin = s->admin_token();  // the token made before the clock was set has expired by it
  Account r = account(*s, "rider", "r@x.com");
  Account d = online_driver(*s, admin, "d@x.com", C_LAT, C_LON);
  Response e0 = s->get("/api/driver/earnings", d.token);
  EXPECT_EQ(e0.body, R"({"trips_completed": 0, "trip_fares_cents": 0, "deliveries_completed": 0})");
  for (double secs : {600.0, 437.0}) {
    // Two trips: 600 seconds over 3000 m and 437 seconds over 4321 m.
    double dist = secs == 600.0 ? 3000 : 4321;
    std::int64_t id = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
    for (const char* a : {"accept", "arrived", "start"}) ASSERT_EQ(act(*s, id, a, d.token).status, 200);
    std::ostringstream sql;
    sql << "UPDATE trips SET dist_m=" << dist << " WHERE id=" << id;
    // dist_m is overwritten before completion, so the fare is charged on the set distance.
    db->exec(sql.str());
    // Moving the clock gives each trip exactly this duration.
    s->advance_time(secs);
    ASSERT_EQ(act(*s, id, "complete", d.token).status, 200);
  }
  // a cancelled trip and someone else's delivery do not count
  std::int64_t x = request_trip(*s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  act(*s, x, "cancel", r.token);
  std::string did = std::to_string(d.id);
  // Of the three orders only this one counts: DELIVERED and carried by d; the next is not yet
  // delivered and the last belongs to courier 999.
  db->exec("INSERT INTO food_orders(rider_id, restaurant_id, items, total_cents, status, courier_id, d_lat, d_lon, created) "
           "VALUES (" + std::to_string(r.id) + ", 1, '[]', 100, 'DELIVERED', " + did + ", 0, 0, 0)");
  db->exec("INSERT INTO food_orders(rider_id, restaurant_id, items, total_cents, status, courier_id, d_lat, d_lon, created) "
           "VALUES (" + std::to_string(r.id) + ", 1, '[]', 100, 'WITH_COURIER', " + did + ", 0, 0, 0)");
  db->exec("INSERT INTO food_orders(rider_id, restaurant_id, items, total_cents, status, courier_id, d_lat, d_lon, created) "
           "VALUES (" + std::to_string(r.id) + ", 1, '[]', 100, 'DELIVERED', 999, 0, 0, 0)");
  // The two fares: 860 and 950.
  Response e = s->get("/api/driver/earnings", d.token);
  // 860 + 950 = 1810 cents over the two completed trips; the cancelled trip adds nothing.
  EXPECT_EQ(e.body, R"({"trips_completed": 2, "trip_fares_cents": 1810, "deliveries_completed": 1})");
  expect_error(s->get("/api/driver/earnings", admin), 403, "ROLE_FORBIDDEN");
  // The 403 body also names the role the route needs.
  EXPECT_EQ(s->get("/api/driver/earnings", admin).json().at("need"), "driver");
}

}  // namespace
}  // namespace cv::test::mobility
