// The trip actions. Each action's test and its write are one step
// (an update that names the expected status and holder, or a test and write
// under the store lock), and the legs it sets or clears are changed under the
// same hold, so a concurrent action never undoes them. Each action's writes,
// its audit entry included, are one transaction: a failure leaves the trip as
// it was. Legs change only after the commit, so a rolled-back step moves no car.
#include "trips/trips.h"

#include "drivers/drivers.h"
#include "geo/routing.h"
#include "json/json_write.h"
#include "json/values.h"
#include "sim/sim.h"
#include "trips/trip_util.h"

#include <boost/json.hpp>

#include <mutex>
#include <optional>
#include <vector>

namespace cv::trips {
namespace {

using Hold = std::lock_guard<StoreLock>;

bool autodrive_on(std::int64_t driver) {
  auto d = drivers::driver_row(driver);
  return d && json::truthy(d->at("autodrive"));
}

void accept(const http::Ctx& c, const Row& t, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "NOT_OFFERED_TO_YOU");
  {
    Hold hold(store().lock());
    std::optional<std::vector<geo::Point>> leg;
    // One transaction: a route that cannot be computed leaves the offer as it was.
    store().batch([&] {
      auto w = store().q("UPDATE trips SET status='ACCEPTED', accepted_at=? WHERE id=? AND status='OFFERED' AND offered_to=?",
                         {now(), c.id, uid});
      if (w.changes == 0) http::fail(403, "NOT_OFFERED_TO_YOU");
      auto d = drivers::driver_row(uid);
      if (d && json::truthy(d->at("autodrive")))
        leg = geo::route(num(*d, "lat"), num(*d, "lon"), num(t, "p_lat"), num(t, "p_lon")).first;
      store().audit(uid, "trip_accept", c.id);
    });
    if (leg) sim::engine().set_leg(uid, std::move(*leg), c.id, "pickup");
  }
}

void decline(const http::Ctx& c, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "NOT_OFFERED_TO_YOU");
  // The decline and the dispatch that follows it are one transaction: a
  // failure between them would leave the trip REQUESTED with no one to offer it.
  store().batch([&] {
    auto cur = trip_row(c.id);
    if (!cur || text(*cur, "status") != "OFFERED" || !is_id(cur->at("offered_to"), uid))
      http::fail(403, "NOT_OFFERED_TO_YOU");
    boost::json::array list;
    for (auto d : declined_list(cur->at("declined"))) list.push_back(d);
    list.push_back(uid);
    store().q("UPDATE trips SET driver_id=NULL, offered_to=NULL, status='REQUESTED', declined=? WHERE id=?",
              {boost::json::value(json::dump(list)), c.id});
    store().audit(uid, "trip_decline", c.id);
    if (auto fresh = trip_row(c.id)) match_driver(*fresh);
  });
}

void arrived(const http::Ctx& c, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "CANNOT_MARK_ARRIVED");
  Hold hold(store().lock());
  store().batch([&] {
    auto w = store().q("UPDATE trips SET status='ARRIVED' WHERE id=? AND driver_id=? AND status='ACCEPTED'", {c.id, uid});
    if (w.changes == 0) http::fail(403, "CANNOT_MARK_ARRIVED");
    store().audit(uid, "trip_arrived_manual", c.id);
  });
  sim::engine().clear(uid);
}

void start(const http::Ctx& c, const Row& t, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "CANNOT_START");
  Hold hold(store().lock());
  std::vector<geo::Point> leg;
  // One transaction: a route that cannot be computed leaves the trip ARRIVED.
  store().batch([&] {
    auto w = store().q("UPDATE trips SET status='IN_TRIP', started_at=? WHERE id=? AND driver_id=? AND status='ARRIVED'",
                       {now(), c.id, uid});
    if (w.changes == 0) http::fail(403, "CANNOT_START");
    auto r = geo::route(num(t, "p_lat"), num(t, "p_lon"), num(t, "d_lat"), num(t, "d_lon"));
    store().q("UPDATE trips SET dist_m=? WHERE id=?", {r.second, c.id});
    leg = std::move(r.first);
  });
  if (autodrive_on(uid)) sim::engine().set_leg(uid, std::move(leg), c.id, "trip");
}

void complete(const http::Ctx& c, std::int64_t uid) {
  if (c.role() != "driver") http::fail(403, "CANNOT_COMPLETE");
  Hold hold(store().lock());
  store().batch([&] {
    auto cur = trip_row(c.id);
    if (!cur || text(*cur, "status") != "IN_TRIP" || !is_id(cur->at("driver_id"), uid))
      http::fail(403, "CANNOT_COMPLETE");
    double t_now = now();
    double since = cur->at("started_at").is_null() ? num(*cur, "created") : num(*cur, "started_at");
    double dist = cur->at("dist_m").is_null() ? 0.0 : num(*cur, "dist_m");
    std::int64_t fare = fare_for(dist, t_now - since);
    store().q("UPDATE trips SET status='COMPLETED', fare_cents=?, completed_at=? WHERE id=?", {fare, t_now, c.id});
    store().audit(uid, "trip_complete", c.id);
  });
  sim::engine().clear(uid);
}

void cancel(const http::Ctx& c, std::int64_t uid) {
  Hold hold(store().lock());
  boost::json::value driver;
  store().batch([&] {
    auto cur = trip_row(c.id);
    if (!cur) http::fail(403, "CANNOT_CANCEL");
    driver = cur->at("driver_id");
    auto status = text(*cur, "status");
    bool party = is_id(cur->at("rider_id"), uid) || is_id(driver, uid);
    if (!party || status == "COMPLETED" || status == "CANCELLED") http::fail(403, "CANNOT_CANCEL");
    store().q("UPDATE trips SET status='CANCELLED' WHERE id=?", {c.id});
    store().audit(uid, "trip_cancel", c.id);
  });
  if (!driver.is_null()) sim::engine().clear(json::to_int(driver));
}

void rate(const http::Ctx& c, const Row& t, std::int64_t uid) {
  const auto* m = json::member(c.body(), "stars");
  // Any whole number counts, however large: out of range is STARS_1_TO_5.
  const double whole = m ? json::to_whole(*m) : 0;
  if (whole < 1 || whole > 5) http::fail(400, "STARS_1_TO_5");
  const auto stars = static_cast<std::int64_t>(whole);
  if (text(t, "status") != "COMPLETED") http::fail(403, "TRIP_NOT_COMPLETED");
  const auto& rider = t.at("rider_id");
  const auto& driver = t.at("driver_id");
  // The trip's stars and the rated account's counters: both or neither.
  store().batch([&] {
    if (is_id(rider, uid) && !driver.is_null()) {
      store().q("UPDATE trips SET driver_rating=? WHERE id=?", {stars, c.id});
      store().q("UPDATE users SET rating_sum=rating_sum+?, rating_n=rating_n+1 WHERE id=?", {stars, driver});
    } else if (is_id(driver, uid)) {
      store().q("UPDATE trips SET rider_rating=? WHERE id=?", {stars, c.id});
      store().q("UPDATE users SET rating_sum=rating_sum+?, rating_n=rating_n+1 WHERE id=?", {stars, rider});
    } else {
      http::fail(403, "NOT_YOUR_TRIP");
    }
  });
}

}  // namespace

http::Reply action_route(http::Ctx& c) {
  auto t = trip_row(c.id);
  if (!t) http::fail(404, "NO_TRIP");
  const std::int64_t uid = c.uid();
  const std::string& a = c.action;
  if (a == "accept") accept(c, *t, uid);
  else if (a == "decline") decline(c, uid);
  else if (a == "arrived") arrived(c, uid);
  else if (a == "start") start(c, *t, uid);
  else if (a == "complete") complete(c, uid);
  else if (a == "cancel") cancel(c, uid);
  else if (a == "rate") rate(c, *t, uid);
  else http::fail(404, "NO_ACTION");
  auto fresh = trip_row(c.id);
  return http::json_reply(200, trip_view(*fresh));
}

}  // namespace cv::trips
