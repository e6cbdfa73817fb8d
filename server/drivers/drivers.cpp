// Online/offline behind the subscription gate, position reports,
// the autodrive switch, earnings and the administrator's subscription route.
#include "drivers/drivers.h"

#include "drivers/positions_feed.h"
#include "geo/coordinate.h"
#include "json/values.h"
#include "sim/leg_rule.h"
#include "sim/sim.h"

#include <boost/json.hpp>

#include <cmath>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace cv::drivers {
namespace {

constexpr const char* SUBSCRIPTION_DETAIL =
    "Driver subscription is not active. An administrator can activate it in the dispatch console.";

bool switch_of(const boost::json::value& body, std::string_view key) {
  const auto* m = json::member(body, key);
  return m && json::truthy(*m);
}

}  // namespace

std::optional<Row> driver_row(Store& store, std::int64_t driver_id) {
  return store.one("SELECT * FROM drivers WHERE user_id=?", {driver_id});
}

void create_driver(Store& store, std::int64_t user_id, const boost::json::value& vehicle,
                   const boost::json::value& plate, geo::Point at) {
  store.q("INSERT INTO drivers(user_id, vehicle, plate, lat, lon, pos_at) VALUES (?, ?, ?, ?, ?, ?)",
          {user_id, vehicle, plate, at.lat, at.lon, store.now()});
}

void place_car(Store& store, std::int64_t driver_id, geo::Point pos, std::optional<double> heading) {
  if (heading) {
    store.q("UPDATE drivers SET lat=?, lon=?, heading=?, pos_at=? WHERE user_id=?",
            {pos.lat, pos.lon, *heading, store.now(), driver_id});
  } else {
    store.q("UPDATE drivers SET lat=?, lon=?, pos_at=? WHERE user_id=?", {pos.lat, pos.lon, store.now(), driver_id});
  }
}

namespace {
// One car of place_cars: driver, latitude, longitude, heading or null.
constexpr std::string_view CAR_ROW =
    "(CAST(? AS BIGINT), CAST(? AS DOUBLE PRECISION), CAST(? AS DOUBLE PRECISION), CAST(? AS DOUBLE PRECISION))";
}  // namespace

void place_cars(Store& store, const std::vector<sim::CarPlace>& cars) {
  // One statement per batch of cars rather than one per car: a step moves
  // hundreds, and on PostgreSQL each statement is a round trip.
  const double now = store.now();
  std::vector<boost::json::value> args;
  for (std::size_t at = 0; at < cars.size();) {
    const std::size_t n = rows_per_statement(cars.size() - at);
    args.clear();
    args.reserve(1 + 4 * n);
    args.emplace_back(now);
    for (std::size_t i = at; i < at + n; ++i) {
      const sim::CarPlace& c = cars[i];
      args.emplace_back(c.driver);
      args.emplace_back(c.pos.lat);
      args.emplace_back(c.pos.lon);
      args.emplace_back(c.heading ? boost::json::value(*c.heading) : boost::json::value(nullptr));
    }
    std::string sql = "UPDATE drivers SET lat=v.column2, lon=v.column3, heading=coalesce(v.column4, drivers.heading), "
                      "pos_at=? FROM (";
    sql += values_list(CAR_ROW, n);
    sql += ") AS v WHERE drivers.user_id = v.column1";
    store.q(sql, args);
    at += n;
  }
}

http::Reply online_route(const Env& env, http::Ctx& c) {
  const bool want = switch_of(c.body(), "online");
  const std::int64_t uid = c.uid();
  bool refused = false;
  // The switch and its audit entry: both or neither. A refusal is an answer,
  // not a failure: its own audit entry stays.
  env.store.batch([&] {
    refused = false;
    if (want) {
      // The gate's test and the write are one statement, so a suspension that
      // lands in between never leaves an unsubscribed driver online.
      auto w = env.store.q("UPDATE drivers SET online=1 WHERE user_id=? AND subscribed=1", {uid});
      if (w.changes == 0) {
        if (!driver_row(env.store, uid)) throw std::runtime_error("the driver has no drivers row");
        env.store.audit(uid, "online_refused_unsubscribed");
        refused = true;
        return;
      }
    } else {
      env.store.q("UPDATE drivers SET online=0 WHERE user_id=?", {uid});
      env.sim.clear(uid);
    }
    env.store.audit(uid, want ? "online" : "offline");
  });
  if (refused) throw http::ApiError(403, "SUBSCRIPTION_REQUIRED", "detail", SUBSCRIPTION_DETAIL);
  env.positions.changed();
  return http::json_reply(200, boost::json::object{{"online", want}});
}

http::Reply position_route(const Env& env, http::Ctx& c) {
  const auto& body = c.body();
  double lat = geo::coordinate(json::require(body, "lat"));
  double lon = geo::coordinate(json::require(body, "lon"));
  const auto* h = json::member(body, "heading");
  double heading = h ? geo::coordinate(*h) : 0.0;
  place_car(env.store, c.uid(), {lat, lon}, heading);
  env.positions.changed();
  return http::json_reply(200, boost::json::object{{"stored", true}});
}

http::Reply autodrive_route(const Env& env, http::Ctx& c) {
  const bool on = switch_of(c.body(), "on");
  const std::int64_t uid = c.uid();
  {
    // Held so that a leg set here is ordered with the trip steps that clear
    // legs (complete, cancel) under the same lock; one transaction, so a
    // route that cannot be computed leaves the flag and the leg as they were.
    std::lock_guard<StoreLock> hold(env.store.lock());
    env.store.batch([&] {
      env.store.q("UPDATE drivers SET autodrive=? WHERE user_id=?", {on ? 1 : 0, uid});
      if (!on) {
        env.sim.clear(uid);
        return;
      }
      auto t = env.store.one(
          "SELECT * FROM trips WHERE driver_id=? AND status IN ('ACCEPTED', 'IN_TRIP') ORDER BY id DESC LIMIT 1", {uid});
      auto d = driver_row(env.store, uid);
      if (!t || !d) return;
      const auto& status = t->at("status");
      auto leg = sim::leg_for(env.roads, status.is_string() ? std::string_view(status.get_string()) : "", *t, *d);
      if (leg) env.sim.set_leg(uid, leg->coords, t->at("id").as_int64(), leg->phase);
    });
  }
  return http::json_reply(200, boost::json::object{{"autodrive", on}});
}

http::Reply positions_route(const Env& env, http::Ctx& c) { return env.positions.answer(c); }

http::Reply earnings_route(const Env& env, http::Ctx& c) {
  const std::int64_t uid = c.uid();
  auto t = env.store.one(
      "SELECT COUNT(*) AS n, COALESCE(SUM(fare_cents), 0) AS total FROM trips WHERE driver_id=? AND status='COMPLETED'",
      {uid});
  auto f = env.store.one("SELECT COUNT(*) AS n FROM food_orders WHERE courier_id=? AND status='DELIVERED'", {uid});
  boost::json::object out;
  out["trips_completed"] = t->at("n");
  out["trip_fares_cents"] = t->at("total");
  out["deliveries_completed"] = f->at("n");
  return http::json_reply(200, out);
}

http::Reply subscription_route(const Env& env, http::Ctx& c) {
  const auto& body = c.body();
  const std::int64_t did = json::to_int(json::require(body, "driver_id"));
  if (!driver_row(env.store, did)) http::fail(404, "NO_DRIVER");
  const bool active = switch_of(body, "active");
  boost::json::value until = nullptr;
  if (active) {
    const auto* d = json::member(body, "days");
    // days × 86400 exactly, then added to the clock as one double; a count
    // of days beyond 64 bits is taken to double precision.
    const double whole = d ? json::to_whole(*d) : 30;
    if (std::fabs(whole) < 9.2e18) {
      __int128 secs = static_cast<__int128>(static_cast<std::int64_t>(whole)) * 86400;
      until = env.store.now() + static_cast<double>(secs);
    } else {
      until = env.store.now() + whole * 86400.0;
    }
  }
  // The subscription, the suspension's going offline and the audit entry:
  // all of them or none.
  env.store.batch([&] {
    env.store.q("UPDATE drivers SET subscribed=?, sub_until=? WHERE user_id=?", {active ? 1 : 0, until, did});
    if (!active) {
      env.store.q("UPDATE drivers SET online=0 WHERE user_id=?", {did});
      env.sim.clear(did);
    }
    env.store.audit(c.uid(), "subscription_set", std::to_string(did) + (active ? "=True" : "=False"));
  });
  if (!active) env.positions.changed();
  return http::json_reply(200, boost::json::object{{"driver_id", did}, {"subscribed", active}});
}

}  // namespace cv::drivers
