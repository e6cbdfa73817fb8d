// The offer window: an offer neither accepted nor declined within
// CORVANTIS_OFFER_SECONDS counts as declined by its driver. The simulation's
// thread passes such offers on at every step; an accept tests the same end
// under the same lock, so a late accept and the expiry never both happen.
#include "trips/trips.h"

#include "json/json_write.h"
#include "trips/trip_util.h"

#include <boost/json.hpp>

#include <algorithm>
#include <exception>
#include <mutex>

namespace cv::trips {

void pass_offer_on(const Env& env, const Row& trip, std::int64_t driver, std::string_view why) {
  const std::int64_t id = trip.at("id").as_int64();
  boost::json::array list;
  for (auto d : declined_list(trip.at("declined"))) list.push_back(d);
  list.push_back(driver);
  env.store.q("UPDATE trips SET driver_id=NULL, offered_to=NULL, status='REQUESTED', declined=? WHERE id=?",
              {boost::json::value(json::dump(list)), id});
  env.store.audit(driver, why, id);
  if (auto fresh = trip_row(env.store, id)) match_driver(env.store, *fresh, env.dispatch);
}

bool offer_lapsed(const Env& env, std::int64_t trip, std::int64_t driver) {
  if (env.dispatch.offer_seconds() <= 0) return false;
  return env.store.one("SELECT 1 FROM trip_offers WHERE trip_id=? AND driver_id=? AND ends <= ?",
                       {trip, driver, env.store.now()})
      .has_value();
}

void expire_offers(const Env& env) {
  if (env.dispatch.offer_seconds() <= 0) return;
  std::lock_guard<StoreLock> hold(env.store.lock());
  auto due = env.store.allrows("SELECT trip_id, driver_id FROM trip_offers WHERE ends <= ? ORDER BY ends, trip_id",
                               {env.store.now()});
  std::exception_ptr failure;
  for (const auto& offer : due) {
    const auto trip = offer.at("trip_id");
    const std::int64_t driver = offer.at("driver_id").as_int64();
    try {
      env.store.batch([&] {
        // The window's row goes with its end; one that still stands is
        // passed on, one accepted, declined or cancelled meanwhile is not.
        env.store.q("DELETE FROM trip_offers WHERE trip_id=? AND driver_id=?", {trip, driver});
        auto cur = locked_trip_row(env.store, trip.as_int64());
        if (cur && text(*cur, "status") == "OFFERED" && is_id(cur->at("offered_to"), driver))
          pass_offer_on(env, *cur, driver, "trip_offer_expired");
      });
    } catch (...) {
      // the other offers still expire; the first failure is reported after them
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// For the rider and every driver asked so far (so a poll that crosses the
// offer's end or acceptance is still answered): the trip's status, and while
// it is offered, to the rider and the offered driver, who has the offer and
// until when; a driver whose turn has passed sees no one's offer.
http::Reply offer_route(const Env& env, http::Ctx& c) {
  auto t = trip_row(env.store, c.id);
  if (!t) http::fail(404, "NO_TRIP");
  const std::int64_t uid = c.uid();
  const auto declined = declined_list(t->at("declined"));
  const bool offered = text(*t, "status") == "OFFERED" && !t->at("offered_to").is_null();
  const bool party = is_id(t->at("rider_id"), uid) || (offered && is_id(t->at("offered_to"), uid));
  const bool asked = is_id(t->at("driver_id"), uid) || std::find(declined.begin(), declined.end(), uid) != declined.end();
  if (!party && !asked) http::fail(403, "NOT_YOUR_TRIP");
  boost::json::object o;
  o["trip_id"] = c.id;
  o["status"] = t->at("status");
  o["driver_id"] = nullptr;
  o["offered_at"] = nullptr;
  o["ends_at"] = nullptr;
  o["seconds_left"] = nullptr;
  o["drivers_asked"] = static_cast<std::int64_t>(declined.size() + (offered ? 1 : 0));
  if (!offered || !party) return http::json_reply(200, o);
  o["driver_id"] = t->at("offered_to");
  auto w = env.store.one("SELECT offered_at, ends FROM trip_offers WHERE trip_id=? AND driver_id=?",
                         {c.id, t->at("offered_to")});
  if (w) {
    const double now = env.store.now(), ends = num(*w, "ends");
    o["offered_at"] = w->at("offered_at");
    o["ends_at"] = ends;
    o["seconds_left"] = ends > now ? ends - now : 0.0;
  }
  return http::json_reply(200, o);
}

}  // namespace cv::trips
