// Each route's writes are all or nothing. A trigger added to the database
// file from outside makes one statement of a route fail (no code in the
// server knows of it); the route must answer 500 SERVER and leave the
// database exactly as it was, and the same request must succeed once the
// trigger is gone.
#include "support/trips_support.h"
#include "support/route_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace cv::test {
namespace {

using namespace mobility;

// Every row of every table, as text, in row order.
std::string everything(Db& db) {
  std::string out;
  for (const std::string& name : db.tables()) out += name + ":\n" + db.dump(name);
  return out;
}

struct FailingStep {
  const char* what;
  const char* fails;  // the trigger's event and condition: which statement fails
  std::function<Response()> call;
  int status;         // the answer once the trigger is gone
};

TEST(AtomicWrites, AFailedStatementLeavesNothingBehind) {
  RouteServer s;
  const std::string admin = s.admin_token();
  Account rider = account(s, "rider", "atomic-rider@x");
  Account near = online_driver(s, admin, "atomic-near@x", P_LAT, P_LON);
  Account far = online_driver(s, admin, "atomic-far@x", D_LAT, D_LON);
  std::int64_t trip = 0;  // the trip of the current step
  auto trip_call = [&](const char* action, const Account& who, const char* body = "{}") {
    return [&, action, body] { return act(s, trip, action, who.token, body); };
  };
  auto request = [&] {
    Response r = request_trip(s, rider.token, P_LAT, P_LON, D_LAT, D_LON);
    if (r.status == 201) trip = r.json().at("id").as_int64();
    return r;
  };
  auto post = [&](const char* path, const char* body, std::string token) {
    return [&s, path, body, token] { return s.post(path, std::string(body), token); };
  };

  // In order: the trip steps follow one trip through its life.
  const FailingStep cases[] = {
      {"registration, at its audit entry", "INSERT ON audit WHEN NEW.action = 'register'",
       post("/api/register", R"({"role": "rider", "email": "new-rider@x", "password": "password123"})", ""), 201},
      {"driver registration, at its token", "INSERT ON tokens",
       post("/api/register", R"({"role": "driver", "email": "new-driver@x", "password": "password123"})", ""), 201},
      {"trip request, at its dispatch", "UPDATE ON trips", request, 201},
      {"decline, at the offer to the next driver", "UPDATE ON trips WHEN NEW.status = 'OFFERED'",
       trip_call("decline", near), 200},
      {"accept, at its audit entry", "INSERT ON audit WHEN NEW.action = 'trip_accept'", trip_call("accept", far), 200},
      {"arrival, at its audit entry", "INSERT ON audit", trip_call("arrived", far), 200},
      {"start, at the trip's distance", "UPDATE OF dist_m ON trips", trip_call("start", far), 200},
      {"completion, at its audit entry", "INSERT ON audit", trip_call("complete", far), 200},
      {"rating, at the driver's counters", "UPDATE ON users", trip_call("rate", rider, R"({"stars": 4})"), 200},
      {"trip request, at its audit entry", "INSERT ON audit WHEN NEW.action = 'trip_request'", request, 201},
      {"cancellation, at its audit entry", "INSERT ON audit", trip_call("cancel", rider), 200},
      {"SOS, at its audit entry", "INSERT ON audit", post("/api/safety/sos", R"({"note": "help"})", rider.token), 201},
      {"going offline, at its audit entry", "INSERT ON audit",
       post("/api/driver/online", R"({"online": false})", near.token), 200},
      {"suspension, at its audit entry", "INSERT ON audit",
       [&] {
         return s.post("/api/admin/subscription",
                       boost::json::value(boost::json::object{{"driver_id", far.id}, {"active", false}}), admin);
       },
       200},
      {"food order", "INSERT ON food_orders",
       post("/api/food/orders", R"({"restaurant_id": 1, "items": [{"item_id": 1, "qty": 2}]})", rider.token), 201},
      {"marketplace order", "INSERT ON market_orders",
       post("/api/market/orders", R"({"listing_id": 1, "qty": 3})", rider.token), 201},
      {"flight booking", "INSERT ON flight_bookings",
       post("/api/flights/book", R"({"flight_key": "DEMO-AAA-BBB"})", rider.token), 201},
  };

  Db db(s.db_path());
  for (const FailingStep& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = everything(db);
    db.inject_failure(c.fails);
    Response failed = c.call();
    db.remove_failure();
    ASSERT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.json().at("error"), "SERVER");
    EXPECT_EQ(failed.json().at("detail"), "injected failure");  // this failure, not another
    EXPECT_EQ(everything(db), before);
    Response retry = c.call();
    ASSERT_EQ(retry.status, c.status) << retry.body;
  }
  // The trip steps went through in full once retried.
  EXPECT_EQ(db.text("SELECT status FROM trips WHERE id = 1"), "COMPLETED");
  EXPECT_EQ(db.text("SELECT driver_rating FROM trips WHERE id = 1"), "4");
  EXPECT_EQ(db.text("SELECT status FROM trips WHERE id = 2"), "CANCELLED");
}

}  // namespace
}  // namespace cv::test
