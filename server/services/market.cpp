// The marketplace: listings, ordering a listing in some quantity, the
// caller's orders.
#include "json/values.h"
#include "services/request_values.h"
#include "services/services.h"

#include <boost/json.hpp>

namespace cv::services {

// Every listing in id order, with no filter.
http::Reply listings_route(const Env& env, http::Ctx&) {
  return http::json_reply(200, boost::json::object{
                             {"listings", rows_array(env.store.allrows("SELECT * FROM listings ORDER BY id"))}});
}

http::Reply place_market_order_route(const Env& env, http::Ctx& c) {
  std::int64_t listing_id = required_int(c.body(), "listing_id");
  auto listing = env.store.one("SELECT * FROM listings WHERE id=?", {listing_id});
  // The listing must exist before qty is read, so an unknown id answers 404 even when the qty is
  // bad.
  if (!listing) http::fail(404, "NO_LISTING");
  std::int64_t qty = optional_int(c.body(), "qty", 1);
  // The total uses the stored price, never one from the request: 1999 at qty 3 gives 5997.
  std::int64_t total = checked_mul(json::to_int(listing->at("price_cents")), qty);
  // The order is stored with the listing row's own id and starts as PLACED.
  auto w = env.store.q(
      "INSERT INTO market_orders(buyer_id, listing_id, qty, total_cents, status, created) "
      "VALUES (?, ?, ?, ?, 'PLACED', ?)",
      {c.uid(), listing->at("id"), qty, total, env.store.now()});
  return http::json_reply(201, boost::json::object{{"id", w.last_id}, {"total_cents", total}, {"status", "PLACED"}});
}

// The caller's orders as buyer, newest first by id.
http::Reply my_market_orders_route(const Env& env, http::Ctx& c) {
  return http::json_reply(200, boost::json::object{
                             {"orders", rows_array(env.store.allrows(
                                            "SELECT * FROM market_orders WHERE buyer_id=? ORDER BY id DESC",
                                            {c.uid()}))}});
}

}  // namespace cv::services
