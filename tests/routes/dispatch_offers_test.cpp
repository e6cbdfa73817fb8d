// The offer window and the quote, in process, on a clock the test sets and a
// simulation the test steps: offers that expire to the next driver and to
// NO_DRIVERS, an accept racing the expiry, the offer read, and quotes that
// equal what the driven trip is then charged.
#include "support/route_server.h"
#include "support/trips_support.h"

#include <barrier>
#include <thread>

namespace cv::test::mobility {
namespace {

constexpr double WINDOW = 15;

// A server on a clock set by the test, its simulation stepped by the test.
struct Clocked {
  double clock = 1.8e9;  // the store's time, moved only by the test's thread
  std::unique_ptr<RouteServer> s;
  std::unique_ptr<Db> db;
  std::string admin;
  explicit Clocked(std::map<std::string, std::optional<std::string>> env = {}) {
    ServerOptions opts;
    opts.env = std::move(env);
    s = std::make_unique<RouteServer>(opts);
    s->set_time(clock);
    db = std::make_unique<Db>(s->db_path());
    admin = s->admin_token();
  }
  void step() { s->app().sim.tick(); }
  void pass(double secs) { set(clock + secs); }
  void set(double t) {
    clock = t;
    s->set_time(t);
  }
  bj::value offer(std::int64_t trip, const std::string& token) {
    auto r = s->get("/api/trip/" + std::to_string(trip) + "/offer", token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
};

Clocked windowed() {
  std::map<std::string, std::optional<std::string>> env{{"CORVANTIS_OFFER_SECONDS", "15"}};
  return Clocked(std::move(env));
}

TEST(OfferWindow, ExpiresToTheNextDriverThenToNoDrivers) {
  Clocked w = windowed();
  Account r = account(*w.s, "rider", "r@x.com");
  Account near = online_driver(*w.s, w.admin, "near@x.com", P_LAT + 0.001, P_LON);
  Account far = online_driver(*w.s, w.admin, "far@x.com", C_LAT, C_LON);
  Account other = account(*w.s, "rider", "o@x.com");
  auto v = request_trip(*w.s, r.token, P_LAT, P_LON, D_LAT, D_LON).json();
  const std::int64_t id = v.at("id").as_int64();
  const std::string t = std::to_string(id);
  ASSERT_EQ(v.at("driver_id"), near.id);
  auto a0 = w.db->last_audit();

  auto o = w.offer(id, r.token);
  EXPECT_EQ(keys(o), "trip_id,status,driver_id,offered_at,ends_at,seconds_left,drivers_asked");
  EXPECT_EQ(o.at("status"), "OFFERED");
  EXPECT_EQ(o.at("driver_id"), near.id);
  EXPECT_EQ(o.at("seconds_left"), WINDOW);
  EXPECT_EQ(o.at("ends_at").as_double(), w.clock + WINDOW);
  EXPECT_EQ(o.at("drivers_asked"), 1);
  EXPECT_EQ(w.offer(id, near.token), o);
  expect_error(w.s->get("/api/trip/" + t + "/offer", far.token), 403, "NOT_YOUR_TRIP");
  expect_error(w.s->get("/api/trip/" + t + "/offer", other.token), 403, "NOT_YOUR_TRIP");
  expect_error(w.s->get("/api/trip/999/offer", r.token), 404, "NO_TRIP");

  // Just before the end nothing happens; at the end the offer passes on.
  w.pass(WINDOW - 0.5);
  w.step();
  EXPECT_EQ(w.offer(id, r.token).at("seconds_left"), 0.5);
  w.pass(0.5);
  w.step();
  EXPECT_EQ(w.db->audit_trail(a0), "trip_offer_expired:" + t);
  EXPECT_EQ(w.db->text("SELECT actor FROM audit ORDER BY id DESC LIMIT 1"), std::to_string(near.id));
  EXPECT_EQ(w.db->text("SELECT declined FROM trips WHERE id=" + t), "[" + std::to_string(near.id) + "]");
  o = w.offer(id, r.token);
  EXPECT_EQ(o.at("driver_id"), far.id);
  EXPECT_EQ(o.at("drivers_asked"), 2);
  EXPECT_EQ(o.at("seconds_left"), WINDOW);
  // The expired driver can neither decline nor accept any more.
  expect_error(act(*w.s, id, "decline", near.token), 403, "NOT_OFFERED_TO_YOU");
  expect_error(act(*w.s, id, "accept", near.token), 403, "NOT_OFFERED_TO_YOU");
  // The driver whose turn passed still reads the trip's offer state, but no one's offer.
  auto passed = w.offer(id, near.token);
  EXPECT_TRUE(passed.at("driver_id").is_null());
  EXPECT_TRUE(passed.at("ends_at").is_null());
  EXPECT_EQ(passed.at("drivers_asked"), 2);

  // The last driver lets it expire too: NO_DRIVERS, as after two declines.
  w.pass(WINDOW);
  w.step();
  EXPECT_EQ(w.s->get("/api/trip/" + t, r.token).json().at("status"), "NO_DRIVERS");
  EXPECT_EQ(w.db->audit_trail(a0), "trip_offer_expired:" + t + " trip_offer_expired:" + t);
  o = w.offer(id, r.token);
  EXPECT_EQ(o.at("status"), "NO_DRIVERS");
  EXPECT_TRUE(o.at("driver_id").is_null());
  EXPECT_TRUE(o.at("seconds_left").is_null());
  EXPECT_EQ(o.at("drivers_asked"), 2);
  expect_error(act(*w.s, id, "accept", far.token), 403, "NOT_OFFERED_TO_YOU");
  EXPECT_EQ(w.db->count("trip_offers"), 0);  // every window's row goes with its end
}

TEST(OfferWindow, AnOfferTakenInTimeNeverExpires) {
  Clocked w = windowed();
  Account r = account(*w.s, "rider", "r@x.com");
  Account d = online_driver(*w.s, w.admin, "d@x.com", C_LAT, C_LON);
  struct Case {
    const char* action;
    const char* status_after_window;
  } cases[] = {{"accept", "ACCEPTED"}, {"decline", "NO_DRIVERS"}, {"cancel", "CANCELLED"}};
  for (const Case& c : cases) {
    std::int64_t id = request_trip(*w.s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
    auto a0 = w.db->last_audit();
    w.pass(WINDOW - 0.001);
    ASSERT_EQ(act(*w.s, id, c.action, std::string(c.action) == "cancel" ? r.token : d.token).status, 200) << c.action;
    w.pass(WINDOW * 10);
    w.step();
    EXPECT_EQ(w.s->get("/api/trip/" + std::to_string(id), r.token).json().at("status"), c.status_after_window) << c.action;
    EXPECT_EQ(w.db->audit_trail(a0).find("trip_offer_expired"), std::string::npos) << c.action;
    if (std::string(c.action) == "accept") {
      ASSERT_EQ(act(*w.s, id, "cancel", r.token).status, 200);
    }
  }
}

TEST(OfferWindow, WithoutAWindowOffersStandForever) {
  Clocked w;
  Account r = account(*w.s, "rider", "r@x.com");
  Account d = online_driver(*w.s, w.admin, "d@x.com", C_LAT, C_LON);
  std::int64_t id = request_trip(*w.s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  w.pass(86400);  // a day, within the tokens' life
  w.step();
  auto o = w.offer(id, d.token);
  EXPECT_EQ(o.at("driver_id"), d.id);
  for (const char* k : {"offered_at", "ends_at", "seconds_left"}) EXPECT_TRUE(o.at(k).is_null()) << k;
  EXPECT_EQ(act(*w.s, id, "accept", d.token).status, 200);
  EXPECT_EQ(w.db->count("trip_offers"), 0);
}

// The accept and the step that ends the window start together, many times:
// each round either the accept wins (ACCEPTED, no expiry) or it is refused
// and the offer expires (NO_DRIVERS): never both, never neither.
TEST(OfferWindow, AnAcceptRacingTheExpiryNeverBothWins) {
  Clocked w = windowed();
  Account r = account(*w.s, "rider", "r@x.com");
  Account d = online_driver(*w.s, w.admin, "d@x.com", C_LAT, C_LON);
  int accepted = 0, expired = 0;
  for (int round = 0; round < 150; ++round) {
    std::int64_t id = request_trip(*w.s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
    const double ends = w.clock + WINDOW;
    auto a0 = w.db->last_audit();
    std::barrier start(2);
    Response acc;
    std::thread driver([&] {
      start.arrive_and_wait();
      acc = act(*w.s, id, "accept", d.token);
    });
    start.arrive_and_wait();
    w.set(ends);
    w.step();
    driver.join();
    const std::string t = std::to_string(id);
    const std::string status = std::string(w.db->text("SELECT status FROM trips WHERE id=" + t));
    const bool expiry = w.db->audit_trail(a0).find("trip_offer_expired:" + t) != std::string::npos;
    if (acc.status == 200) {
      ++accepted;
      EXPECT_EQ(status, "ACCEPTED");
      EXPECT_FALSE(expiry) << "round " << round;
      ASSERT_EQ(act(*w.s, id, "cancel", r.token).status, 200);
    } else {
      ++expired;
      expect_error(acc, 403, "NOT_OFFERED_TO_YOU");
      EXPECT_EQ(status, "NO_DRIVERS") << "round " << round;
      EXPECT_TRUE(expiry) << "round " << round;
    }
    w.pass(1);
  }
  EXPECT_EQ(accepted + expired, 150);
}

// The quote equals what the trip is charged when it is then driven by the
// simulation and completed on arrival: distance, duration and fare to the
// cent; the pickup time is the time the car takes to reach the pickup.
TEST(Quote, EqualsTheFareOfTheDrivenTrip) {
  Clocked w;
  Account r = account(*w.s, "rider", "r@x.com");
  auto quote = [&](double plat, double plon, double dlat, double dlon) {
    bj::object b{{"pickup", point(plat, plon)}, {"dropoff", point(dlat, dlon)}};
    auto res = w.s->post("/api/quote", bj::value(b), r.token);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.json();
  };
  // No driver free: no pickup time, and nothing stored.
  auto trips0 = w.db->count("trips");
  auto q0 = quote(P_LAT, P_LON, D_LAT, D_LON);
  EXPECT_EQ(keys(q0), "dist_m,secs,fare_cents,pickup_secs");
  EXPECT_TRUE(q0.at("pickup_secs").is_null());
  EXPECT_EQ(w.db->count("trips"), trips0);

  Account d = online_driver(*w.s, w.admin, "d@x.com", C_LAT, C_LON);
  ASSERT_EQ(w.s->post("/api/driver/autodrive", R"({"on": true})", d.token).status, 200);
  struct Case {
    double plat, plon, dlat, dlon;
  } cases[] = {{P_LAT, P_LON, D_LAT, D_LON},
               {D_LAT, D_LON, C_LAT, C_LON},
               {39.1655, -77.2052, 39.1838, -77.1811},
               {C_LAT, C_LON, C_LAT + 0.0005, C_LON}};
  const auto t_of = [](std::int64_t id) { return std::to_string(id); };
  for (const Case& c : cases) {
    auto q = quote(c.plat, c.plon, c.dlat, c.dlon);
    std::int64_t id = request_trip(*w.s, r.token, c.plat, c.plon, c.dlat, c.dlon).json().at("id").as_int64();
    const double t0 = w.clock;
    ASSERT_EQ(act(*w.s, id, "accept", d.token).status, 200);
    // The pickup leg, step by step, half a second each.
    for (int i = 0; i < 10000 && w.db->text("SELECT status FROM trips WHERE id=" + t_of(id)) == "ACCEPTED"; ++i) {
      w.pass(0.5);
      w.step();
    }
    EXPECT_EQ(w.clock - t0, q.at("pickup_secs").as_double());
    ASSERT_EQ(act(*w.s, id, "start", d.token).status, 200);
    const double t1 = w.clock;
    for (int i = 0; i < 10000 && w.s->app().sim.leg_of(d.id); ++i) {
      w.pass(0.5);
      w.step();
    }
    EXPECT_EQ(w.clock - t1, q.at("secs").as_double());
    auto done = act(*w.s, id, "complete", d.token).json();
    EXPECT_EQ(done.at("dist_m"), q.at("dist_m"));
    EXPECT_EQ(done.at("fare_cents"), q.at("fare_cents")) << c.plat << "," << c.plon;
  }
  expect_error(w.s->post("/api/quote", R"({"pickup": {"lat": 1}})", r.token), 500, "SERVER");
  expect_error(w.s->post("/api/quote", bj::value(bj::object{{"pickup", point(P_LAT, P_LON)}, {"dropoff", point(D_LAT, D_LON)}}), d.token), 403, "ROLE_FORBIDDEN");
}

}  // namespace
}  // namespace cv::test::mobility
