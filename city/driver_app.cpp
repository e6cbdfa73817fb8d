/*
 * Simulates one driver's phone. run opens after its delay, reports a random starting node, turns
 * autodrive on, goes online, then tick polls every second of the apps' clock. tick follows the
 * online flag and position from /api/me, hands the trip list to act_on and loads the cars around.
 * act_on spawns step coroutines (answer_offer, step, rate, delivery); first_time keeps a (trip,
 * action) pair from being spawned twice while its status lingers, and forget releases it after no
 * answer or a 5xx.
 */
#include "driver_app.h"

#include "app_tick.h"

#include <algorithm>

namespace cv::city {
namespace {

constexpr double AT_POINT_M = 1.0;  // the simulation ends a leg exactly on its point
// Pairs beyond this many drop the oldest, which first_time may then allow again.
constexpr std::size_t REMEMBERED_ACTIONS = 32;

// Returns the first trip whose status is listed, or null; with unrated_only, trips that already
// have a rider_rating are passed over. The pointer is valid only while trips lives.
const json::object* first_with(const json::array& trips, std::initializer_list<std::string_view> statuses,
                               bool unrated_only = false) {
  for (const auto& v : trips) {
    const auto& t = v.as_object();
    const std::string s = text_member(t, "status");
    if (std::find(statuses.begin(), statuses.end(), s) == statuses.end()) continue;
    if (unrated_only && !null_member(t, "rider_rating")) continue;
    return &t;
  }
  return nullptr;
}

// A missing driver_position or a missing place gives false.
bool stands_at(const json::object& trip, const char* place) {
  const auto car = point_member(trip, "driver_position");
  const auto p = point_member(trip, place);
  return car && p && geo::hav(*car, *p) <= AT_POINT_M;
}

}  // namespace

// The car sits at the town centre until run reports a random node. ignores_offers_ is drawn once,
// so such a driver leaves every offer of the run unanswered.
DriverApp::DriverApp(World& w, const Account& account, Clock::duration open_after)
    : w_(w),
      account_(account),
      open_after_(open_after),
      http_(w.io.get_executor(), w.http, static_cast<std::size_t>(w.opts.connections_per_app)),
      position_(w.town.centre()),
      ignores_offers_(w.chance(w.opts.ignore_share)) {}

// Actions are compared by content; true only the first time a pair is seen.
bool DriverApp::first_time(std::int64_t trip, const char* action) {
  for (const auto& d : done_)
    if (d.first == trip && std::string_view(d.second) == action) return false;
  done_.emplace_back(trip, action);
  if (done_.size() > REMEMBERED_ACTIONS) done_.pop_front();
  return true;
}

void DriverApp::forget(std::int64_t trip, const char* action, const Answer& a) {
  // A status from 1 to 499 keeps the pair, so the action is not retried; 0 or 500 and above
  // removes it, and a later tick may try again.
  if (a.status != 0 && a.status < 500) return;
  std::erase_if(done_, [&](const auto& d) { return d.first == trip && std::string_view(d.second) == action; });
}

std::string DriverApp::positions_target() const {
  // A box_km of zero or less polls the whole town's positions.
  if (w_.opts.box_km <= 0) return "/api/positions";
  return "/api/positions?box=" + box_around(position_, w_.opts.box_km);
}

// Opening: the account, a position report from the phone where the shift
// begins (so that cars start spread over the town), autodrive on, online.
asio::awaitable<void> DriverApp::run() {
  if (!co_await w_.pause(open_after_)) co_return;
  auto me = co_await http_.get("/api/me", account_.token);
  if (!me.ok()) co_return;
  position_ = w_.town.random_node(w_.rng);
  const std::string report = body_of({{"lat", position_.lat}, {"lon", position_.lon}, {"heading", 0}});
  co_await http_.post("/api/driver/position", account_.token, report);
  const std::string autodrive_on = body_of({{"on", true}});
  co_await http_.post("/api/driver/autodrive", account_.token, autodrive_on);
  co_await http_.get("/api/me", account_.token);  // the online button reads the state first
  const std::string online = body_of({{"online", true}});
  auto went_online = co_await http_.post("/api/driver/online", account_.token, online);
  if (went_online.ok() && !online_) {
    online_ = true;
    w_.drivers_online += 1;
  }
  spawn(w_, load_earnings());
  spawn(w_, load("/api/food/orders/mine"));
  if (w_.opts.open_contacts) spawn(w_, load("/api/contacts"));
  // The first delivery look comes 30 to 120 city seconds after going online.
  next_delivery_look_ = Clock::now() + w_.city_between(30000, 120000);
  spawn(w_, tick());
  co_await poll_every(w_, 1000, in_tick_, [this] { return tick(); });
}

asio::awaitable<void> DriverApp::go_offline() {
  // A driver never counted online sends nothing and leaves the counter alone.
  if (!online_) co_return;
  const std::string offline = body_of({{"online", false}});
  co_await http_.post("/api/driver/online", account_.token, offline);
  // The counter drops even if the post fails, so the run's wait for zero drivers online can end.
  online_ = false;
  w_.drivers_online -= 1;
}

// Every second: the account, the trips (acting on them), the cars around.
asio::awaitable<void> DriverApp::tick() {
  TickGuard busy(in_tick_);
  auto me = co_await http_.get("/api/me", account_.token);
  if (!me.ok()) co_return;
  const auto account = parse_object(me.body);
  if (const auto* d = account.if_contains("driver"); d && d->is_object()) {
    // The server's flag wins: the shared counter moves once per change seen, also when the driver
    // was switched off elsewhere.
    const bool now_online = int_member(d->as_object(), "online") != 0;
    if (now_online && !online_) w_.drivers_online += 1;
    if (!now_online && online_) w_.drivers_online -= 1;
    online_ = now_online;
    const auto lat = d->as_object().if_contains("lat");
    const auto lon = d->as_object().if_contains("lon");
    // Without both coordinates, the last known position stays in use for the pickup distance and
    // the box.
    if (lat && lon && !lat->is_null() && !lon->is_null()) position_ = {lat->to_number<double>(), lon->to_number<double>()};
  }
  auto trips = co_await http_.get("/api/trips/mine", account_.token);
  if (!trips.ok()) co_return;
  // Once the world stops, trips are still fetched, but no new step starts.
  if (!w_.stopping) act_on(parse_object(trips.body).at("trips").as_array());
  co_await http_.get(positions_target(), account_.token);
}

void DriverApp::act_on(const json::array& trips) {
  for (const auto& v : trips) {
    const auto& t = v.as_object();
    w_.ledger.seen(int_member(t, "id"), text_member(t, "status"));
  }
  // Each tick considers only the first offer, the first active trip and the first unrated
  // completed trip.
  const auto* offer = first_with(trips, {"OFFERED"});
  const auto* active = first_with(trips, {"ACCEPTED", "ARRIVED", "IN_TRIP"});
  const auto* finished = first_with(trips, {"COMPLETED"}, true);
  // An ignored offer that left the list unanswered went to another driver
  // (a cancelled one stays listed as CANCELLED).
  std::erase_if(ignored_, [&](std::int64_t id) {
    // An ignored id missing from the list counts as an expired offer.
    const auto still = std::find_if(trips.begin(), trips.end(), [&](const auto& v) { return int_member(v.as_object(), "id") == id; });
    if (still == trips.end()) w_.tallies.offers_expired += 1;
    // An ignored id stays only while the list still shows it as OFFERED.
    return still == trips.end() || text_member(still->as_object(), "status") != "OFFERED";
  });
  if (offer) {
    const auto id = int_member(*offer, "id");
    if (first_time(id, "offer")) {
      if (ignores_offers_) ignored_.push_back(id);
      else spawn(w_, answer_offer(id));
    }
  }
  follow_pickup(active);
  if (active) {
    const auto id = int_member(*active, "id");
    const std::string status = text_member(*active, "status");
    // This counts consecutive ticks at the pickup while ACCEPTED, and anything else resets it, so
    // arrival is marked only on the second tick in a row at the point.
    ticks_at_pickup_ = status == "ACCEPTED" && stands_at(*active, "pickup") ? ticks_at_pickup_ + 1 : 0;
    if (ticks_at_pickup_ >= 2 && first_time(id, "arrived")) spawn(w_, step(id, "arrived", {}));
    // The start waits 1 to 3 city seconds.
    if (status == "ARRIVED" && first_time(id, "start")) spawn(w_, step(id, "start", w_.city_between(1000, 3000)));
    if (status == "IN_TRIP" && stands_at(*active, "dropoff") && first_time(id, "complete"))
      spawn(w_, step(id, "complete", {}));
  } else if (finished) {
    const auto id = int_member(*finished, "id");
    if (first_time(id, "rate")) spawn(w_, rate(id));
  }
  // A delivery is looked for only when idle, with food ordered in this run and the next look due;
  // delivery clears delivering_ itself.
  if (!offer && !active && !delivering_ && w_.opts.food_per_minute > 0 && Clock::now() >= next_delivery_look_) {
    next_delivery_look_ = Clock::now() + w_.city_between(30000, 120000);
    delivering_ = true;
    spawn(w_, delivery());
  }
}

asio::awaitable<void> DriverApp::answer_offer(std::int64_t trip) {
  if (!co_await w_.pause(w_.city_between(1000, 3000))) co_return;
  // The choice is drawn anew for each offer.
  const bool decline = w_.chance(w_.opts.decline_share);
  auto a = co_await http_.post("/api/trip/" + std::to_string(trip) + (decline ? "/decline" : "/accept"),
                               account_.token, "{}", {"NOT_OFFERED_TO_YOU"});
  forget(trip, "offer", a);
  if (!a.ok()) co_return;
  // The ledger gets the status that the decline answer reports.
  if (decline)
    w_.ledger.declined(trip, text_member(parse_object(a.body), "status"));
  else {
    w_.ledger.accepted(trip);
    // The drive to the pickup is measured from the car's position at acceptance.
    pickup_ = PickupDrive{trip, Clock::now(), position_};
  }
  if (!in_tick_) co_await tick();  // the page polls again at once after a step
}

// The drive to the pickup: the car's positions a second apart summed while
// the trip is ACCEPTED; counted once the trip shows the arrival.
void DriverApp::follow_pickup(const json::object* active) {
  if (!pickup_) return;
  if (!active || int_member(*active, "id") != pickup_->trip) {
    pickup_.reset();  // cancelled, or never ours
    return;
  }
  // Adds the distance moved since the last tick.
  pickup_->metres += geo::hav(pickup_->last, position_);
  pickup_->last = position_;
  if (text_member(*active, "status") == "ACCEPTED") return;
  // Once the trip has left ACCEPTED, the gap from the last sample to the pickup is added. The time
  // is multiplied by pace: 90 real seconds at pace 4 count as 360.
  if (const auto p = point_member(*active, "pickup")) pickup_->metres += geo::hav(pickup_->last, *p);
  w_.tallies.pickups += 1;
  w_.tallies.pickup_m += pickup_->metres;
  w_.tallies.pickup_s += std::chrono::duration<double>(Clock::now() - pickup_->since).count() * w_.opts.pace;
  pickup_.reset();
}

asio::awaitable<void> DriverApp::step(std::int64_t trip, const char* action, Clock::duration after) {
  if (!co_await w_.pause(after)) co_return;
  const std::string_view name = action;
  // Any action other than arrived or start gets CANNOT_COMPLETE.
  const std::string_view race = name == "arrived" ? "CANNOT_MARK_ARRIVED"
                                : name == "start"  ? "CANNOT_START"
                                                   : "CANNOT_COMPLETE";
  auto a = co_await http_.post("/api/trip/" + std::to_string(trip) + "/" + action, account_.token, "{}", {race});
  forget(trip, action, a);
  if (!a.ok()) co_return;
  if (name == "complete") {
    // Earnings reload after each completed trip.
    w_.ledger.completed(trip);
    spawn(w_, load_earnings());
  }
  if (!in_tick_) co_await tick();
}

asio::awaitable<void> DriverApp::rate(std::int64_t trip) {
  if (!co_await w_.pause(w_.city_between(1000, 4000))) co_return;
  // Stars are drawn uniformly from 3 to 5.
  const std::string body = body_of({{"stars", std::uniform_int_distribution<int>(3, 5)(w_.rng)}});
  auto a = co_await http_.post("/api/trip/" + std::to_string(trip) + "/rate", account_.token, body);
  forget(trip, "rate", a);
  // A 4xx keeps the pair remembered, so the trip is not rated again.
  if (a.ok()) w_.tallies.ratings += 1;
}

asio::awaitable<void> DriverApp::load_earnings() { co_await http_.get("/api/driver/earnings", account_.token); }

asio::awaitable<void> DriverApp::load(const char* path) { co_await http_.get(path, account_.token); }

// The deliveries tab: claim a ready order nobody carries, pick it up once
// the list shows it as ours, deliver it after the ride to the customer.
asio::awaitable<void> DriverApp::delivery() {
  // delivering_ is cleared on every exit, so act_on can schedule the next look.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{delivering_};
  auto list = co_await http_.get("/api/food/orders/mine", account_.token);
  if (!list.ok()) co_return;
  std::int64_t order = 0;
  const json::object orders_list = parse_object(list.body);
  for (const auto& v : orders_list.at("orders").as_array()) {
    const auto& o = v.as_object();
    // Takes the first READY order that has no courier.
    if (text_member(o, "status") == "READY" && null_member(o, "courier_id")) {
      order = int_member(o, "id");
      break;
    }
  }
  if (order == 0) co_return;
  const std::string path = "/api/food/orders/" + std::to_string(order);
  auto claim = co_await http_.post(path + "/claim", account_.token, "{}", {"CANNOT_CLAIM"});
  if (!claim.ok()) co_return;
  if (!co_await w_.pause(w_.city_between(2000, 5000))) co_return;
  list = co_await http_.get("/api/food/orders/mine", account_.token);
  if (!list.ok()) co_return;
  bool mine = false;
  const json::object after_claim = parse_object(list.body);
  for (const auto& v : after_claim.at("orders").as_array()) {
    // The order counts as ours only while it is READY and its courier_id is this account's id.
    const auto& o = v.as_object();
    mine = mine || (int_member(o, "id") == order && int_member(o, "courier_id") == account_.id &&
                    text_member(o, "status") == "READY");
  }
  if (!mine) co_return;  // another driver's claim came later and won
  auto picked = co_await http_.post(path + "/picked", account_.token, "{}",
                                    {"NOT_YOUR_DELIVERY", "ORDER_IS_WITH_COURIER", "ORDER_IS_DELIVERED"});
  if (!picked.ok()) co_return;
  // The ride to the customer takes 20 to 60 city seconds.
  if (!co_await w_.pause(w_.city_between(20000, 60000))) co_return;
  auto delivered = co_await http_.post(path + "/delivered", account_.token, "{}");
  if (!delivered.ok()) co_return;
  // The delivery counts once the delivered post succeeds; the list and earnings reload afterwards.
  w_.tallies.food_delivered += 1;
  co_await http_.get("/api/food/orders/mine", account_.token);
  co_await load_earnings();
}

}  // namespace cv::city
