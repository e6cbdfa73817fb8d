// Food delivery: the menu, placing orders, the order lists and the five-step
// order flow (restaurant side by the administrator, courier side by drivers).
#include "json/json_write.h"
#include "json/values.h"
#include "services/request_values.h"
#include "services/services.h"

#include <boost/json.hpp>


namespace cv::services {
namespace {

// The number of orders one list answer holds: 30 for a rider's or driver's own list, 50 for the
// administrator's.
constexpr int MY_ORDERS_LIMIT = 30;
constexpr int ADMIN_ORDERS_LIMIT = 50;

// One move of the order flow: the action's name, the status it requires and the status it sets.
struct Step {
  std::string_view action, from, to;
  bool restaurant_side;  // taken by an administrator; otherwise by the order's courier
};

// The flow runs PLACED, ACCEPTED, READY, WITH_COURIER, DELIVERED. Claiming a READY order sets its
// courier without changing the status, and the courier-side steps check that courier.
constexpr Step STEPS[] = {
    {"accept", "PLACED", "ACCEPTED", true},
    {"ready", "ACCEPTED", "READY", true},
    {"picked", "READY", "WITH_COURIER", false},
    {"delivered", "WITH_COURIER", "DELIVERED", false},
};

std::string text_column(const Row& row, std::string_view name) {
  const auto& v = row.at(name);
  // A status stored as a non-text value is compared by its text form instead of failing.
  return v.is_string() ? std::string(v.get_string()) : json::text_of(v);
}

http::Reply orders_answer(std::vector<Row> rows) {
  return http::json_reply(200, boost::json::object{{"orders", rows_array(std::move(rows))}});
}

}  // namespace

http::Reply restaurants_route(const Env& env, http::Ctx&) {
  auto restaurants = env.store.allrows("SELECT * FROM restaurants ORDER BY id");
  boost::json::array out;
  out.reserve(restaurants.size());
  for (auto& r : restaurants) {
    // Each restaurant's items are fetched with their own query and attached under "items" in id
    // order.
    auto items = env.store.allrows("SELECT * FROM food_items WHERE restaurant_id=? ORDER BY id", {r.at("id")});
    r["items"] = rows_array(std::move(items));
    out.emplace_back(std::move(r));
  }
  return http::json_reply(200, boost::json::object{{"restaurants", std::move(out)}});
}

http::Reply place_food_order_route(const Env& env, http::Ctx& c) {
  const boost::json::value* items = json::member(c.body(), "items");
  boost::json::array lines;
  std::int64_t total = 0;
  // A missing "items" is not an error by itself: it ends at EMPTY_ORDER, like a list that holds
  // only unknown items.
  if (items) {
    if (!items->is_array()) throw json::ConvertError("\"items\" is not an array");
    for (const auto& el : items->get_array()) {
      std::int64_t item_id = required_int(el, "item_id");
      auto item = env.store.one("SELECT * FROM food_items WHERE id=?", {item_id});
      if (!item) continue;  // unknown items are dropped without a word
      std::int64_t qty = optional_int(el, "qty", 1);
      std::int64_t price = json::to_int(item->at("price_cents"));
      // Prices come from the store, not the request, and add up through checked_mul and
      // checked_add. For example, one item at 1299 with qty 2 and one at 499 with no qty give 2598
      // + 499 = 3097.
      total = checked_add(total, checked_mul(price, qty));
      lines.push_back(boost::json::object{
          {"item_id", item->at("id")}, {"name", item->at("name")}, {"qty", qty}, {"price_cents", price}});
    }
  }
  if (lines.empty()) http::fail(400, "EMPTY_ORDER");
  std::int64_t restaurant_id = required_int(c.body(), "restaurant_id");
  const auto* lat = json::member(c.body(), "lat");
  const auto* lon = json::member(c.body(), "lon");
  // Missing coordinates default to 0; coordinates that are present must convert to finite numbers.
  double d_lat = lat ? json::to_finite(*lat) : 0.0;
  double d_lon = lon ? json::to_finite(*lon) : 0.0;
  // The lines are stored as JSON text, and the order starts as PLACED with no courier.
  auto w = env.store.q(
      "INSERT INTO food_orders(rider_id, restaurant_id, items, total_cents, status, courier_id, d_lat, d_lon, "
      "created) VALUES (?, ?, ?, ?, 'PLACED', NULL, ?, ?, ?)",
      {c.uid(), restaurant_id, boost::json::string(json::dump(lines)), total, d_lat, d_lon, env.store.now()});
  return http::json_reply(201, boost::json::object{{"id", w.last_id}, {"total_cents", total}, {"status", "PLACED"}});
}

http::Reply my_food_orders_route(const Env& env, http::Ctx& c) {
  // A driver sees the orders they deliver plus every READY order, and an order stays READY after a
  // claim.
  if (c.role() == "driver")
    return orders_answer(env.store.allrows(
        "SELECT * FROM food_orders WHERE courier_id=? OR status='READY' ORDER BY id DESC LIMIT ?",
        {c.uid(), MY_ORDERS_LIMIT}));
  return orders_answer(env.store.allrows("SELECT * FROM food_orders WHERE rider_id=? ORDER BY id DESC LIMIT ?",
                                       {c.uid(), MY_ORDERS_LIMIT}));
}

http::Reply admin_food_route(const Env& env, http::Ctx&) {
  return orders_answer(env.store.allrows("SELECT * FROM food_orders ORDER BY id DESC LIMIT ?", {ADMIN_ORDERS_LIMIT}));
}

http::Reply food_action_route(const Env& env, http::Ctx& c) {
  // The test of an order's state and its change form one transaction, the
  // order's row locked from the read on (against other servers' writes): a
  // claim that runs between a courier's test and write could otherwise leave
  // the order with the courier who does not hold it.
  boost::json::object answer;
  env.store.batch([&] {
    auto order = env.store.one_locked("SELECT * FROM food_orders WHERE id=?", {c.id});
    if (!order) http::fail(404, "NO_ORDER");
    std::string status = text_column(*order, "status");
    if (c.action == "claim") {
      if (c.role() != "driver" || status != "READY") http::fail(403, "CANNOT_CLAIM");
      env.store.q("UPDATE food_orders SET courier_id=? WHERE id=?", {c.uid(), c.id});
      answer = boost::json::object{{"claimed", true}};
      return;
    }
    for (const Step& s : STEPS) {
      if (c.action != s.action) continue;
      // For example, "picked" on an ACCEPTED order answers 409 ORDER_IS_ACCEPTED with need READY.
      if (status != s.from) throw http::ApiError(409, "ORDER_IS_" + status, "need", s.from);
      if (s.restaurant_side) {
        if (c.role() != "admin") http::fail(403, "RESTAURANT_SIDE_IS_ADMIN_IN_V0");
      } else {
        const auto& courier = order->at("courier_id");
        // A NULL courier_id is not an int64, so a courier step on an unclaimed order is refused in
        // the same way as another driver's order.
        if (!courier.is_int64() || courier.get_int64() != c.uid()) http::fail(403, "NOT_YOUR_DELIVERY");
      }
      env.store.q("UPDATE food_orders SET status=? WHERE id=?", {boost::json::string(s.to), c.id});
      answer = boost::json::object{{"status", s.to}};
      return;
    }
    // Reached only when the action is neither "claim" nor the name of any step.
    http::fail(404, "NO_ACTION");
  });
  // answer is set inside the batch and read only after the batch returns; every failing path
  // throws out of the lambda before that point.
  return http::json_reply(200, answer);
}

}  // namespace cv::services
