/*
 * Drives the food-ordering routes through a RouteServer and pins their exact answers. It covers
 * the seeded menu, how the lines of a placed order are filtered and priced, which malformed bodies
 * are refused and with what code, and who may take each step from PLACED through ACCEPTED, READY
 * and WITH_COURIER to DELIVERED. It also covers the length limits and filters of the order lists.
 * The helpers fold status and body into one string such as "201 {...}", so one comparison checks
 * both. Each test starts a fresh server, so account and order ids count from the values noted
 * beside them.
 */
#include "support/services_support.h"
#include "support/route_server.h"

namespace cv::test::services {
namespace {

std::string order(Server& s, const std::string& token, const std::string& body) {
  Response r = s.post("/api/food/orders", body, token);
  return std::to_string(r.status) + " " + r.body;
}

// Posts an action on an order with an empty body; path is the part after "/api/food/orders/", such
// as "1/accept".
std::string step(Server& s, const std::string& token, const std::string& path) {
  Response r = s.post("/api/food/orders/" + path, std::string(), token);
  return std::to_string(r.status) + " " + r.body;
}

TEST(ServicesFood, DemoMenuIsSeededAroundTheCentre) {
  RouteServer s;
  std::string t = s.signup("rider", "r@x");
  Response r = s.get("/api/food/restaurants", t);
  ASSERT_EQ(r.status, 200);
  // Builds the "items" member for restaurant rid with four items per restaurant, numbered (rid -
  // 1) * 4 + k + 1. Restaurant 2 therefore holds ids 5 to 8, and id 7 is its "Fresh juice" at 499.
  auto menu = [](int rid) {
    const char* names[] = {"House special plate", "Family combo", "Fresh juice", "Grilled fish"};
    const int prices[] = {1299, 2499, 499, 1599};
    std::string m = "\"items\": [";
    for (int k = 0; k < 4; ++k) {
      if (k) m += ", ";
      m += "{\"id\": " + std::to_string((rid - 1) * 4 + k + 1) + ", \"restaurant_id\": " + std::to_string(rid) +
           ", \"name\": \"" + names[k] + "\", \"price_cents\": " + std::to_string(prices[k]) + "}";
    }
    return m + "]";
  };
  std::string expected = "{\"restaurants\": [";
  // The three restaurants step by 0.004 in latitude and 0.005 in longitude, and the whole body
  // must match byte for byte, separators included.
  expected += R"({"id": 1, "name": "Savanna Grill", "cuisine": "Grills and stews", "lat": 39.1689895, "lon": -77.199141, )" + menu(1) + "}, ";
  expected += R"({"id": 2, "name": "Baobab Bakery", "cuisine": "Breads and pastries", "lat": 39.1729895, "lon": -77.194141, )" + menu(2) + "}, ";
  expected += R"({"id": 3, "name": "Lakeview Noodles", "cuisine": "Noodles and soups", "lat": 39.1769895, "lon": -77.189141, )" + menu(3) + "}]}";
  EXPECT_EQ(r.body, expected);
}

TEST(ServicesFood, PlacingKeepsKnownLinesAsTheyComeAndStoresTheirText) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");
  // Items of two restaurants, an unknown item dropped, qty 0, negative, absent and as text.
  EXPECT_EQ(order(s, rider,
                  R"({"restaurant_id": 2, "items": [{"item_id": 1, "qty": 2}, {"item_id": 999, "qty": "junk"},)"
                  R"( {"item_id": 7, "qty": 0}, {"item_id": "12"}, {"item_id": 3, "qty": -1}, {"item_id": 1, "qty": "3"}],)"
                  R"( "lat": 39.17, "lon": "-77.19"})"),
            R"(201 {"id": 1, "total_cents": 7595, "status": "PLACED"})");
  // The first total, 7595, is 2×1299 + 0×499 + 1×1599 − 1×499 + 3×1299. Item 999 is dropped, an
  // absent qty counts as 1, and qty or item_id sent as numeric text is read. Items of other
  // restaurants are kept under restaurant_id 2. A negative qty is priced as given, so this second
  // order totals −5 × 499 = −2495.
  EXPECT_EQ(order(s, rider, R"({"restaurant_id": 1, "items": [{"item_id": 3, "qty": -5}]})"),
            R"(201 {"id": 2, "total_cents": -2495, "status": "PLACED"})");
  auto orders = s.get("/api/food/orders/mine", rider).json().at("orders").as_array();
  ASSERT_EQ(orders.size(), 2u);
  // The list is newest first, so orders[1] is the first order. Its items are kept as JSON text in
  // the order they were sent, with the unknown line gone and the two lines for item 1 kept apart.
  const auto& o = orders[1];
  EXPECT_EQ(keys(o), "id,rider_id,restaurant_id,items,total_cents,status,courier_id,d_lat,d_lon,created");
  EXPECT_EQ(o.at("items").as_string(),
            R"([{"item_id": 1, "name": "House special plate", "qty": 2, "price_cents": 1299}, )"
            R"({"item_id": 7, "name": "Fresh juice", "qty": 0, "price_cents": 499}, )"
            R"({"item_id": 12, "name": "Grilled fish", "qty": 1, "price_cents": 1599}, )"
            R"({"item_id": 3, "name": "Fresh juice", "qty": -1, "price_cents": 499}, )"
            R"({"item_id": 1, "name": "House special plate", "qty": 3, "price_cents": 1299}])");
  EXPECT_EQ(o.at("restaurant_id"), 2);
  EXPECT_EQ(o.at("d_lat"), 39.17);
  EXPECT_EQ(o.at("d_lon"), -77.19);
  EXPECT_TRUE(o.at("courier_id").is_null());
  // The second order sent no lat or lon, so d_lat is stored as 0.0 and still comes back as a
  // double.
  EXPECT_EQ(orders[0].at("d_lat"), 0.0);
  EXPECT_TRUE(orders[0].at("d_lat").is_double());
}

TEST(ServicesFood, RefusedOrdersStoreNothing) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");
  std::string driver = s.signup("driver", "d@x");
  // EMPTY_ORDER comes before "restaurant_id" is read.
  for (const char* body : {R"({})", R"({"items": []})", R"({"items": [{"item_id": 999}]})",
                           R"({"restaurant_id": "x", "items": [{"item_id": 0, "qty": "junk"}]})"})
    expect_error(s.post("/api/food/orders", body, rider), 400, "EMPTY_ORDER");
  // Each body here ends in 500 SERVER: a missing or non-integer item_id; a qty that is fractional,
  // null or non-numeric text; a missing or non-numeric restaurant_id; a non-numeric lat or lon;
  // items that are not an array of objects; a qty of 9000000000000000000; and a top-level array.
  for (const char* body : {
           R"({"restaurant_id": 1, "items": [{"qty": 1}]})",
           R"({"restaurant_id": 1, "items": [{"item_id": "one"}]})",
           R"({"restaurant_id": 1, "items": [{"item_id": 1.5}]})",
           R"({"restaurant_id": 1, "items": [{"item_id": true}]})",
           R"({"restaurant_id": 1, "items": [{"item_id": 1, "qty": "two"}]})",
           R"({"restaurant_id": 1, "items": [{"item_id": 1, "qty": 0.5}]})",
           R"({"restaurant_id": 1, "items": [{"item_id": 1, "qty": null}]})",
           R"({"items": [{"item_id": 1}]})",
           R"({"restaurant_id": "first", "items": [{"item_id": 1}]})",
           R"({"restaurant_id": 1, "items": [{"item_id": 1}], "lat": "north"})",
           R"({"restaurant_id": 1, "items": [{"item_id": 1}], "lon": [1]})",
           R"({"restaurant_id": 1, "items": {"item_id": 1}})",
           R"({"restaurant_id": 1, "items": [7]})",
           R"({"restaurant_id": 1, "items": [{"item_id": 2, "qty": 9000000000000000000}]})",
           R"([{"item_id": 1}])",
       })
    expect_error(s.post("/api/food/orders", body, rider), 500, "SERVER");
  Response r = s.post("/api/food/orders", R"({"restaurant_id": 1, "items": [{"item_id": 1}]})", driver);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error": "ROLE_FORBIDDEN", "need": "rider"})");
  // Neither the refusals nor the driver's forbidden attempt leave a row behind.
  Db db(s.db_path());
  EXPECT_EQ(db.count("food_orders"), 0);
}

TEST(ServicesFood, OrderFlowChecksStatusBeforeCaller) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");
  std::string d1 = s.signup("driver", "d1@x");  // id 3
  std::string d2 = s.signup("driver", "d2@x");  // id 4
  std::string admin = s.admin_token();
  ASSERT_EQ(order(s, rider, R"({"restaurant_id": 1, "items": [{"item_id": 1}]})").substr(0, 3), "201");
  // The rider asking "ready" on a PLACED order gets 409, not 403, so the status is compared before
  // the caller. "accept" at the right status from the rider is refused with 403. Only the admin
  // accepts and readies. A second claim by d2 on the READY order succeeds and takes the order
  // over, so d1 then gets NOT_YOUR_DELIVERY and courier_id ends as 4. "9" answers NO_ORDER while
  // "1" answers NO_ACTION, so the order is looked up before the action, and action names are case
  // sensitive.
  struct Case {
    std::string token, path, answer;
  } flow[] = {
      {rider, "1/accept", R"(403 {"error": "RESTAURANT_SIDE_IS_ADMIN_IN_V0"})"},
      {rider, "1/ready", R"(409 {"error": "ORDER_IS_PLACED", "need": "ACCEPTED"})"},
      {d1, "1/claim", R"(403 {"error": "CANNOT_CLAIM"})"},
      {d1, "1/picked", R"(409 {"error": "ORDER_IS_PLACED", "need": "READY"})"},
      {admin, "1/accept", R"(200 {"status": "ACCEPTED"})"},
      {rider, "1/accept", R"(409 {"error": "ORDER_IS_ACCEPTED", "need": "PLACED"})"},
      {d1, "1/ready", R"(403 {"error": "RESTAURANT_SIDE_IS_ADMIN_IN_V0"})"},
      {admin, "1/ready", R"(200 {"status": "READY"})"},
      {d1, "1/picked", R"(403 {"error": "NOT_YOUR_DELIVERY"})"},
      {admin, "1/picked", R"(403 {"error": "NOT_YOUR_DELIVERY"})"},
      {rider, "1/claim", R"(403 {"error": "CANNOT_CLAIM"})"},
      {admin, "1/claim", R"(403 {"error": "CANNOT_CLAIM"})"},
      {d1, "1/claim", R"(200 {"claimed": true})"},
      {d2, "1/claim", R"(200 {"claimed": true})"},
      {d1, "1/picked", R"(403 {"error": "NOT_YOUR_DELIVERY"})"},
      {d2, "1/delivered", R"(409 {"error": "ORDER_IS_READY", "need": "WITH_COURIER"})"},
      {d2, "1/picked", R"(200 {"status": "WITH_COURIER"})"},
      {d2, "1/claim", R"(403 {"error": "CANNOT_CLAIM"})"},
      {d1, "1/delivered", R"(403 {"error": "NOT_YOUR_DELIVERY"})"},
      {d2, "1/delivered", R"(200 {"status": "DELIVERED"})"},
      {d2, "1/delivered", R"(409 {"error": "ORDER_IS_DELIVERED", "need": "WITH_COURIER"})"},
      {d2, "1/claim", R"(403 {"error": "CANNOT_CLAIM"})"},
      {rider, "1", R"(404 {"error": "NO_ACTION"})"},
      {rider, "1/", R"(404 {"error": "NO_ACTION"})"},
      {admin, "1/cancel", R"(404 {"error": "NO_ACTION"})"},
      {admin, "1/Accept", R"(404 {"error": "NO_ACTION"})"},
      {rider, "9", R"(404 {"error": "NO_ORDER"})"},
      {rider, "9/accept", R"(404 {"error": "NO_ORDER"})"},
      {rider, "x/accept", "500"},
      {"", "1/accept", R"(401 {"error": "AUTH_REQUIRED"})"},
  };
  for (const auto& c : flow) {
    std::string got = step(s, c.token, c.path);
    // An answer of three characters stands for a status code alone, used where only the code
    // matters, as for the non-numeric id "x".
    if (c.answer.size() == 3) got = got.substr(0, 3);
    EXPECT_EQ(got, c.answer) << c.path;
  }
  // The admin list is newest first and here holds the single order.
  auto o = s.get("/api/admin/food", admin).json().at("orders").as_array().at(0);
  EXPECT_EQ(o.at("status"), "DELIVERED");
  EXPECT_EQ(o.at("courier_id"), 4);
}

TEST(ServicesFood, OrderListsKeepTheirLimitsAndCourierView) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");
  std::string other = s.signup("rider", "o@x");
  std::string d1 = s.signup("driver", "d1@x");  // id 4
  std::string d2 = s.signup("driver", "d2@x");  // id 5
  std::string admin = s.admin_token();
  // With ids admin 1, rider 2 and other 3, orders 1 to 3 belong to other and 4 to 55 belong to
  // rider.
  for (int i = 1; i <= 55; ++i)
    ASSERT_EQ(order(s, i <= 3 ? other : rider, R"({"restaurant_id": 1, "items": [{"item_id": 2}]})").substr(0, 3), "201");
  auto ids = [](const boost::json::value& answer) {
    std::vector<std::int64_t> out;
    for (const auto& o : answer.at("orders").as_array()) out.push_back(o.at("id").as_int64());
    return out;
  };
  // The rider's 52 orders are cut to the newest 30, ids 55 down to 26. The admin list of all 55 is
  // cut to 50, ids 55 down to 6.
  auto mine = ids(s.get("/api/food/orders/mine", rider).json());
  ASSERT_EQ(mine.size(), 30u);
  EXPECT_EQ(mine.front(), 55);
  EXPECT_EQ(mine.back(), 26);
  auto all = ids(s.get("/api/admin/food", admin).json());
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front(), 55);
  EXPECT_EQ(all.back(), 6);
  // The admin has placed no order, so its own list is empty rather than refused.
  EXPECT_EQ(s.get("/api/food/orders/mine", admin).body, "{\"orders\": []}");
  Response forbidden = s.get("/api/admin/food", rider);
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.body, R"({"error": "ROLE_FORBIDDEN", "need": "admin"})");

  // Orders 1, 2 and 3 become READY; d1 claims 2 and delivers it, d2 claims 3.
  for (const char* id : {"1", "2", "3"}) {
    step(s, admin, std::string(id) + "/accept");
    step(s, admin, std::string(id) + "/ready");
  }
  step(s, d1, "2/claim");
  step(s, d1, "2/picked");
  step(s, d1, "2/delivered");
  step(s, d2, "3/claim");
  // d1 sees the READY orders 1 and 3, even though d2 has claimed 3, and order 2, which it
  // delivered. d2 sees 3 and 1 but not order 2, which d1 delivered.
  EXPECT_EQ(ids(s.get("/api/food/orders/mine", d1).json()), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(ids(s.get("/api/food/orders/mine", d2).json()), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(ids(s.get("/api/food/orders/mine", other).json()), (std::vector<std::int64_t>{3, 2, 1}));
}

}  // namespace
}  // namespace cv::test::services
