/*
 * Simulates one rider's app against the platform's HTTP API. run waits out its opening delay,
 * signs in through /api/me, spawns the side-panel loads and then polls once a second. tick fetches
 * positions and the followed trip, and show_trip turns each trip view into the rider's follow-ups:
 * a rating, a planned cancel, a message. request_trip and order_food are called from outside and
 * spawn their own tasks. All of these share trip_, status_ and the per-trip flags, which request()
 * resets for each new trip.
 */
#include "rider_app.h"

#include "app_tick.h"

namespace cv::city {
namespace {

json::object place(Point p, const char* label) { return {{"lat", p.lat}, {"lon", p.lon}, {"label", label}}; }

}  // namespace

// home_ starts at the town centre so positions_target has a box even before the app opens.
RiderApp::RiderApp(World& w, const Account& account, Clock::duration open_after)
    : w_(w),
      account_(account),
      open_after_(open_after),
      http_(w.io.get_executor(), w.http, static_cast<std::size_t>(w.opts.connections_per_app)),
      home_(w.town.centre()) {}

// Not idle while closed or while a request is on the way. Otherwise idle when no trip is followed,
// or when the followed trip has ended; a completed trip counts only once its rating has been
// started.
bool RiderApp::idle() const {
  if (!opened_ || requesting_) return false;
  return !trip_ || (is_final_status(status_) && (status_ != "COMPLETED" || rated_));
}

void RiderApp::request_trip(Point pickup, Point dropoff) {
  // Set before the task starts, so idle() turns false at once and a second request cannot begin
  // before this one's POST returns.
  requesting_ = true;
  spawn(w_, request(pickup, dropoff));
}

void RiderApp::order_food() { spawn(w_, food_order()); }

std::string RiderApp::positions_target() const {
  // A box_km of 0 or less asks for the whole town.
  if (w_.opts.box_km <= 0) return "/api/positions";
  return "/api/positions?box=" + box_around(home_, w_.opts.box_km);
}

asio::awaitable<void> RiderApp::run() {
  if (!co_await w_.pause(open_after_)) co_return;
  // The page enters the app once /api/me answers; otherwise it stays at the login card.
  auto me = co_await http_.get("/api/me", account_.token);
  // Without an answer the app never opens: opened_ stays false, and so does idle().
  if (!me.ok()) co_return;
  // Moves home_ to a random town node, so this rider's positions box is around its own place.
  home_ = w_.town.random_node(w_.rng);
  spawn(w_, load_history(true));
  spawn(w_, load_food());
  spawn(w_, load_market());
  if (w_.opts.open_contacts) spawn(w_, load_contacts());
  spawn(w_, load_flights());
  // Set once the panel loads are spawned, not when they finish; they run as separate tasks.
  opened_ = true;
  co_await poll_every(w_, 1000, in_tick_, [this] { return tick(); });
}

// Every second: the cars around, then the followed trip.
asio::awaitable<void> RiderApp::tick() {
  TickGuard busy(in_tick_);
  auto pos = co_await http_.get(positions_target(), account_.token);
  // A failed positions call also skips the trip fetch for this tick.
  if (!pos.ok() || !trip_) co_return;
  auto t = co_await http_.get("/api/trip/" + std::to_string(*trip_), account_.token);
  if (t.ok()) show_trip(parse_object(t.body));
}

void RiderApp::show_trip(const json::object& view) {
  const std::int64_t id = int_member(view, "id");
  if (!trip_ || *trip_ != id) return;  // a newer trip replaced it meanwhile
  status_ = text_member(view, "status");
  w_.ledger.seen(id, status_);
  // rated_ makes this run once per trip; the rating is sent only when the view shows no
  // driver_rating yet.
  if (status_ == "COMPLETED" && !rated_) {
    rated_ = true;
    if (null_member(view, "driver_rating")) spawn(w_, rate(id));
  }
  const bool before_ride = status_ == "OFFERED" || status_ == "ACCEPTED" || status_ == "ARRIVED";
  // A cancel is sent at most once, only before the ride starts and only after the planned time.
  // cancel_at_ is set only for the share of trips chosen in request().
  if (cancel_at_ && !cancel_sent_ && before_ride && Clock::now() >= *cancel_at_) {
    cancel_sent_ = true;
    spawn(w_, cancel(id));
  }
  const auto* driver = view.if_contains("driver");
  // The message needs the driver's id, so it waits for ACCEPTED with a driver object in the view.
  if (message_planned_ && !message_sent_ && status_ == "ACCEPTED" && driver && driver->is_object()) {
    message_sent_ = true;
    spawn(w_, message(id, int_member(driver->as_object(), "id")));
  }
}

asio::awaitable<void> RiderApp::request(Point pickup, Point dropoff) {
  // Taken before any quote, so the ledger's request time includes the quote call.
  const auto sent = Clock::now();
  const std::string body =
      body_of({{"pickup", place(pickup, "Pickup point")}, {"dropoff", place(dropoff, "Destination")}});
  if (w_.chance(w_.opts.quote_share)) {
    // The page shows the fare and the pickup time before the rider confirms.
    auto q = co_await http_.post("/api/quote", account_.token, body);
    if (q.ok()) w_.tallies.quotes += 1;
  }
  auto a = co_await http_.post("/api/trips", account_.token, body);
  // Cleared whether or not the POST succeeded, so a failed request leaves the rider able to
  // request again.
  requesting_ = false;
  if (!a.ok()) co_return;
  const auto view = parse_object(a.body);
  const std::int64_t id = int_member(view, "id");
  trip_ = id;
  status_ = text_member(view, "status");
  w_.ledger.requested(id, sent, status_);
  // Resets the per-trip state for the new trip. For the cancel_share of trips, the cancel time
  // falls 2 to 30 city seconds later.
  rated_ = false;
  cancel_sent_ = false;
  message_sent_ = false;
  cancel_at_.reset();
  if (w_.chance(w_.opts.cancel_share)) cancel_at_ = Clock::now() + w_.city_between(2000, 30000);
  message_planned_ = w_.chance(w_.opts.message_share);
  // Later positions boxes centre on the latest pickup.
  home_ = pickup;
  co_await load_history(false);
}

// The trip list; when the app opens, the newest trip that has not ended
// becomes the followed one, as the page shows it.
asio::awaitable<void> RiderApp::load_history(bool adopt) {
  auto a = co_await http_.get("/api/trips/mine", account_.token);
  // Adopts a trip only on opening and only while none is followed; otherwise the reply is only the
  // page's reload.
  if (!adopt || !a.ok() || trip_) co_return;
  const json::object trips_list = parse_object(a.body);
  for (const auto& t : trips_list.at("trips").as_array()) {
    const auto& view = t.as_object();
    const std::string status = text_member(view, "status");
    if (status == "COMPLETED" || status == "CANCELLED") continue;
    trip_ = int_member(view, "id");
    status_ = status;
    rated_ = true;  // not a trip of this run: nothing to rate
    break;
  }
}

asio::awaitable<void> RiderApp::load_food() {
  auto a = co_await http_.get("/api/food/restaurants", account_.token);
  if (!a.ok()) co_return;
  restaurants_ = parse_object(a.body).at("restaurants").as_array();
  co_await http_.get("/api/food/orders/mine", account_.token);
}

asio::awaitable<void> RiderApp::load_market() {
  auto listings = co_await http_.get("/api/market/listings", account_.token);
  if (listings.ok()) co_await http_.get("/api/market/orders/mine", account_.token);
}

asio::awaitable<void> RiderApp::load_contacts() { co_await http_.get("/api/contacts", account_.token); }

asio::awaitable<void> RiderApp::load_flights() { co_await http_.get("/api/flights/mine", account_.token); }

// A cart of one to three dishes from one restaurant, delivered to the
// page's fixed delivery point.
asio::awaitable<void> RiderApp::food_order() {
  // Loads the restaurants if the opening load failed or has not yet filled them; gives up if there
  // are still none.
  if (restaurants_.empty()) co_await load_food();
  if (restaurants_.empty()) co_return;
  std::uniform_int_distribution<std::size_t> pick(0, restaurants_.size() - 1);
  const auto& r = restaurants_[pick(w_.rng)].as_object();
  const auto& items = r.at("items").as_array();
  if (items.empty()) co_return;
  json::array cart;
  std::uniform_int_distribution<std::size_t> item(0, items.size() - 1);
  std::uniform_int_distribution<int> lines(1, 3), qty(1, 2);
  // One to three lines, each with one or two of an item; the same item can be drawn twice.
  for (int n = lines(w_.rng); n > 0; --n)
    cart.push_back(json::object{{"item_id", int_member(items[item(w_.rng)].as_object(), "id")}, {"qty", qty(w_.rng)}});
  const std::string body =
      body_of({{"restaurant_id", int_member(r, "id")}, {"items", cart}, {"lat", 39.175}, {"lon", -77.195}});
  auto a = co_await http_.post("/api/food/orders", account_.token, body);
  if (!a.ok()) co_return;
  w_.tallies.food_ordered += 1;
  // Reloads restaurants and own orders, as the page does after an order.
  co_await load_food();
}

asio::awaitable<void> RiderApp::cancel(std::int64_t trip) {
  auto a = co_await http_.post("/api/trip/" + std::to_string(trip) + "/cancel", account_.token, "{}",
                               {"CANNOT_CANCEL"});
  if (!a.ok()) co_return;
  w_.ledger.cancelled(trip);
  // Marks the followed trip cancelled only if it is still the same trip.
  if (trip_ && *trip_ == trip) status_ = "CANCELLED";
}

asio::awaitable<void> RiderApp::rate(std::int64_t trip) {
  if (!co_await w_.pause(w_.city_between(1000, 4000))) co_return;
  // Three to five stars, drawn uniformly.
  const std::string body = body_of({{"stars", std::uniform_int_distribution<int>(3, 5)(w_.rng)}});
  auto a = co_await http_.post("/api/trip/" + std::to_string(trip) + "/rate", account_.token, body);
  if (!a.ok()) co_return;
  w_.tallies.ratings += 1;
  co_await load_history(false);
}

// A word to the driver on the way, then the conversation, as the People
// panel sends and reloads it.
asio::awaitable<void> RiderApp::message(std::int64_t, std::int64_t driver) {
  if (!co_await w_.pause(w_.city_between(1000, 3000))) co_return;
  const std::string body = body_of({{"to", driver}, {"body", "Hello, I am waiting at the pickup point."}});
  auto a = co_await http_.post("/api/messages", account_.token, body);
  if (!a.ok()) co_return;
  w_.tallies.messages += 1;
  co_await http_.get("/api/messages/" + std::to_string(driver), account_.token);
}

}  // namespace cv::city
