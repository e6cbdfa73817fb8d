// The trip actions. Each action's test and its write are one transaction
// (an update that names the expected status and holder, or a read of the
// trip locked against other servers' writes and the writes after it), and
// the legs it sets or clears are written in the same transaction, so a
// concurrent action never undoes them. Each action's writes, its audit entry
// and its leg included, are one transaction: a failure leaves the trip and
// the car as they were, and a retried step writes its leg afresh.
#include "trips/trips.h"

#include "accounts/accounts.h"
#include "drivers/drivers.h"
#include "json/json_write.h"
#include "json/values.h"
#include "sim/leg_rule.h"
#include "sim/sim.h"
#include "trips/trip_util.h"

#include <boost/json.hpp>

#include <mutex>
#include <optional>
#include <vector>

namespace cv::trips {
namespace {

using Hold = std::lock_guard<StoreLock>;

bool autodrive_on(Store& store, std::int64_t driver) {
  auto d = drivers::driver_row(store, driver);
  return d && json::truthy(d->at("autodrive"));
}

void accept(const Env& env, const http::Ctx& c, const Row& t, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "NOT_OFFERED_TO_YOU");
  {
    Hold hold(env.store.lock());
    // One transaction: a route that cannot be computed leaves the offer as it was.
    env.store.batch([&] {
      // An offer whose window has ended is no longer the driver's, even
      // before the simulation's step has passed it on.
      if (offer_lapsed(env, c.id, uid)) http::fail(403, "NOT_OFFERED_TO_YOU");
      auto w = env.store.q("UPDATE trips SET status='ACCEPTED', accepted_at=? WHERE id=? AND status='OFFERED' AND offered_to=?",
                         {env.store.now(), c.id, uid});
      if (w.changes == 0) http::fail(403, "NOT_OFFERED_TO_YOU");
      auto d = drivers::driver_row(env.store, uid);
      std::optional<sim::LegPlan> leg;
      if (d && json::truthy(d->at("autodrive"))) leg = sim::leg_for(env.roads, "ACCEPTED", t, *d);
      env.store.audit(uid, "trip_accept", c.id);
      if (leg) env.sim.set_leg(uid, leg->coords, c.id, leg->phase);
    });
  }
}

void decline(const Env& env, const http::Ctx& c, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "NOT_OFFERED_TO_YOU");
  // The decline and the dispatch that follows it are one transaction: a
  // failure between them would leave the trip REQUESTED with no one to offer it.
  env.store.batch([&] {
    auto cur = locked_trip_row(env.store, c.id);
    if (!cur || text(*cur, "status") != "OFFERED" || !is_id(cur->at("offered_to"), uid))
      http::fail(403, "NOT_OFFERED_TO_YOU");
    pass_offer_on(env, *cur, uid, "trip_decline");
  });
}

void arrived(const Env& env, const http::Ctx& c, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "CANNOT_MARK_ARRIVED");
  Hold hold(env.store.lock());
  env.store.batch([&] {
    auto w = env.store.q("UPDATE trips SET status='ARRIVED' WHERE id=? AND driver_id=? AND status='ACCEPTED'", {c.id, uid});
    if (w.changes == 0) http::fail(403, "CANNOT_MARK_ARRIVED");
    env.store.audit(uid, "trip_arrived_manual", c.id);
    env.sim.clear(uid);
  });
}

void start(const Env& env, const http::Ctx& c, const Row& t, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "CANNOT_START");
  Hold hold(env.store.lock());
  // One transaction: a route that cannot be computed leaves the trip ARRIVED.
  env.store.batch([&] {
    auto w = env.store.q("UPDATE trips SET status='IN_TRIP', started_at=? WHERE id=? AND driver_id=? AND status='ARRIVED'",
                       {env.store.now(), c.id, uid});
    if (w.changes == 0) http::fail(403, "CANNOT_START");
    auto leg = sim::leg_for(env.roads, "IN_TRIP", t, Row{});  // the trip's length, driven or not
    env.store.q("UPDATE trips SET dist_m=? WHERE id=?", {leg->metres, c.id});
    if (autodrive_on(env.store, uid)) env.sim.set_leg(uid, leg->coords, c.id, leg->phase);
  });
}

void complete(const Env& env, const http::Ctx& c, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "CANNOT_COMPLETE");
  Hold hold(env.store.lock());
  env.store.batch([&] {
    auto cur = locked_trip_row(env.store, c.id);
    if (!cur || text(*cur, "status") != "IN_TRIP" || !is_id(cur->at("driver_id"), uid))
      http::fail(403, "CANNOT_COMPLETE");
    double t_now = env.store.now();
    double since = cur->at("started_at").is_null() ? num(*cur, "created") : num(*cur, "started_at");
    double dist = cur->at("dist_m").is_null() ? 0.0 : num(*cur, "dist_m");
    std::int64_t fare = fare_for(dist, t_now - since);
    env.store.q("UPDATE trips SET status='COMPLETED', fare_cents=?, completed_at=? WHERE id=?", {fare, t_now, c.id});
    env.store.audit(uid, "trip_complete", c.id);
    env.sim.clear(uid);
  });
}

void cancel(const Env& env, const http::Ctx& c, std::int64_t uid) {
  Hold hold(env.store.lock());
  env.store.batch([&] {
    auto cur = locked_trip_row(env.store, c.id);
    if (!cur) http::fail(403, "CANNOT_CANCEL");
    const auto& driver = cur->at("driver_id");
    auto status = text(*cur, "status");
    bool party = is_id(cur->at("rider_id"), uid) || is_id(driver, uid);
    if (!party || status == "COMPLETED" || status == "CANCELLED") http::fail(403, "CANNOT_CANCEL");
    env.store.q("UPDATE trips SET status='CANCELLED' WHERE id=?", {c.id});
    env.store.audit(uid, "trip_cancel", c.id);
    if (!driver.is_null()) env.sim.clear(json::to_int(driver));
  });
}

void rate(const Env& env, const http::Ctx& c, const Row& t, std::int64_t uid) {
  const auto* m = json::member(c.body(), "stars");
  // Any whole number counts, however large: out of range is STARS_1_TO_5.
  const double whole = m ? json::to_whole(*m) : 0;
  if (whole < 1 || whole > 5) http::fail(400, "STARS_1_TO_5");
  const auto stars = static_cast<std::int64_t>(whole);
  if (text(t, "status") != "COMPLETED") http::fail(403, "TRIP_NOT_COMPLETED");
  const auto& rider = t.at("rider_id");
  const auto& driver = t.at("driver_id");
  // The trip's stars and the rated account's counters: both or neither.
  env.store.batch([&] {
    if (is_id(rider, uid) && !driver.is_null()) {
      env.store.q("UPDATE trips SET driver_rating=? WHERE id=?", {stars, c.id});
      accounts::add_rating(env.store, driver, stars);
    } else if (is_id(driver, uid)) {
      env.store.q("UPDATE trips SET rider_rating=? WHERE id=?", {stars, c.id});
      accounts::add_rating(env.store, rider, stars);
    } else {
      http::fail(403, "NOT_YOUR_TRIP");
    }
  });
}

}  // namespace

void arrive_at_pickup(Store& store, std::int64_t trip) {
  store.q("UPDATE trips SET status='ARRIVED' WHERE id=? AND status='ACCEPTED'", {trip});
}

http::Reply action_route(const Env& env, http::Ctx& c) {
  auto t = trip_row(env.store, c.id);
  if (!t) http::fail(404, "NO_TRIP");
  const std::int64_t uid = c.uid();
  const std::string& a = c.action;
  if (a == "accept") accept(env, c, *t, uid);
  else if (a == "decline") decline(env, c, uid);
  else if (a == "arrived") arrived(env, c, uid);
  else if (a == "start") start(env, c, *t, uid);
  else if (a == "complete") complete(env, c, uid);
  else if (a == "cancel") cancel(env, c, uid);
  else if (a == "rate") rate(env, c, *t, uid);
  else http::fail(404, "NO_ACTION");
  // A trip removed meanwhile by another writer of the file fails the request (500), like any failure.
  return http::json_reply(200, trip_view(env.store, c.id).value().view);
}

}  // namespace cv::trips
