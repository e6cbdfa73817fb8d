/*
 * Exercises the marketplace routes: the three seeded listings, and orders priced as listing price
 * times qty for any role. It also checks each buyer's own list, newest first with no length cap,
 * and the order in which bad bodies are refused, none of them leaving a row in market_orders. buy
 * folds status and body into one string, as in the food tests.
 */
#include "support/services_support.h"
#include "support/route_server.h"

namespace cv::test::services {
namespace {

std::string buy(Server& s, const std::string& token, const std::string& body) {
  Response r = s.post("/api/market/orders", body, token);
  return std::to_string(r.status) + " " + r.body;
}

TEST(ServicesMarket, DemoListingsAreSeeded) {
  RouteServer s;
  Response r = s.get("/api/market/listings", s.signup("rider", "r@x"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"listings": [{"id": 1, "business": "Market Square Crafts", "title": "Handwoven basket", )"
            R"("price_cents": 3500, "blurb": "Made locally, market stall 12."}, )"
            R"({"id": 2, "business": "City Electronics", "title": "Phone charger, fast charge", )"
            R"("price_cents": 1999, "blurb": "Pickup at the business counter."}, )"
            R"({"id": 3, "business": "Green Grocer", "title": "Fruit basket, weekly", )"
            R"("price_cents": 4200, "blurb": "Seasonal fruit, delivered by courier."}]})");
}

TEST(ServicesMarket, EveryRoleOrdersAnyQuantity) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");
  std::string driver = s.signup("driver", "d@x");
  std::string admin = s.admin_token();
  EXPECT_EQ(buy(s, rider, R"({"listing_id": 1})"), R"(201 {"id": 1, "total_cents": 3500, "status": "PLACED"})");
  // listing_id may come as numeric text: "2" with qty 3 is 3 × 1999 = 5997. Without qty, as in the
  // first order, the count is 1.
  EXPECT_EQ(buy(s, rider, R"({"listing_id": "2", "qty": 3})"), R"(201 {"id": 2, "total_cents": 5997, "status": "PLACED"})");
  // A qty of 0 and a textual "-2" are priced as given, 0 and −2 × 4200 = −8400.
  EXPECT_EQ(buy(s, rider, R"({"listing_id": 3, "qty": 0})"), R"(201 {"id": 3, "total_cents": 0, "status": "PLACED"})");
  EXPECT_EQ(buy(s, rider, R"({"listing_id": 3, "qty": "-2"})"), R"(201 {"id": 4, "total_cents": -8400, "status": "PLACED"})");
  // Drivers and the admin buy too, and order ids keep counting across buyers, 5 and 6.
  EXPECT_EQ(buy(s, driver, R"({"listing_id": 2})"), R"(201 {"id": 5, "total_cents": 1999, "status": "PLACED"})");
  EXPECT_EQ(buy(s, admin, R"({"listing_id": 1, "qty": 2})"), R"(201 {"id": 6, "total_cents": 7000, "status": "PLACED"})");
  auto mine = s.get("/api/market/orders/mine", rider).json().at("orders").as_array();
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(keys(mine[0]), "id,buyer_id,listing_id,qty,total_cents,status,created");
  // Newest first, so mine[0] is order 4 with its qty kept at −2, and mine[3] is order 1.
  EXPECT_EQ(mine[0].at("id"), 4);
  EXPECT_EQ(mine[0].at("qty"), -2);
  EXPECT_EQ(mine[0].at("total_cents"), -8400);
  EXPECT_EQ(mine[3].at("id"), 1);
  EXPECT_EQ(s.get("/api/market/orders/mine", driver).json().at("orders").as_array().size(), 1u);
  // The admin's order is stored under buyer_id 1.
  EXPECT_EQ(s.get("/api/market/orders/mine", admin).json().at("orders").at(0).at("buyer_id"), 1);
}

TEST(ServicesMarket, OwnListHasNoLimit) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");
  for (int i = 0; i < 35; ++i) ASSERT_EQ(buy(s, rider, R"({"listing_id": 1})").substr(0, 3), "201");
  auto mine = s.get("/api/market/orders/mine", rider).json().at("orders").as_array();
  ASSERT_EQ(mine.size(), 35u);
  // All 35 orders come back, unlike the capped food lists, and the newest comes first.
  EXPECT_EQ(mine.front().at("id"), 35);
}

TEST(ServicesMarket, RefusalsRunInOrderAndStoreNothing) {
  RouteServer s;
  std::string rider = s.signup("rider", "r@x");
  // The listing is looked up before "qty" is read.
  for (const char* body : {R"({"listing_id": 9})", R"({"listing_id": 9, "qty": "lots"})", R"({"listing_id": 0, "qty": [1]})"})
    expect_error(s.post("/api/market/orders", body, rider), 404, "NO_LISTING");
  // Bodies with a wrongly typed or missing listing_id end in 500 SERVER. So do bodies naming
  // listing 1 with a textual, fractional or boolean qty, a qty of 9000000000000000000, or a
  // top-level array.
  for (const char* body : {R"({})", R"({"qty": 1})", R"({"listing_id": "one"})", R"({"listing_id": 1.5})",
                           R"({"listing_id": true})", R"({"listing_id": null})", R"({"listing_id": 1, "qty": "lots"})",
                           R"({"listing_id": 1, "qty": 2.5})", R"({"listing_id": 1, "qty": false})",
                           R"({"listing_id": 1, "qty": 9000000000000000000})", R"(["listing_id", 1])"})
    expect_error(s.post("/api/market/orders", body, rider), 500, "SERVER");
  // No token gives 401 even for an otherwise valid body.
  expect_error(s.post("/api/market/orders", R"({"listing_id": 1})", ""), 401, "AUTH_REQUIRED");
  Db db(s.db_path());
  // None of the refused bodies stored an order.
  EXPECT_EQ(db.count("market_orders"), 0);
}

}  // namespace
}  // namespace cv::test::services
