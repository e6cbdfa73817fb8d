// The request of a trip, a caller's trips and one trip.
#include "trips/trips.h"

#include "geo/coordinate.h"
#include "json/values.h"
#include "trips/trip_util.h"

#include <boost/json.hpp>

namespace cv::trips {
namespace {

// A point member's label: the member as sent (null stays null), or the default.
boost::json::value label_of(const boost::json::value& point, const char* fallback) {
  const auto* l = json::member(point, "label");
  return l ? *l : boost::json::value(fallback);
}

}  // namespace

http::Reply create_route(const Env& env, http::Ctx& c) {
  const auto& body = c.body();
  const auto& p = json::require(body, "pickup");
  const auto& d = json::require(body, "dropoff");
  // Every conversion before anything is stored.
  double p_lat = geo::coordinate(json::require(p, "lat"));
  double p_lon = geo::coordinate(json::require(p, "lon"));
  double d_lat = geo::coordinate(json::require(d, "lat"));
  double d_lon = geo::coordinate(json::require(d, "lon"));
  boost::json::value p_label = label_of(p, "Pickup");
  boost::json::value d_label = label_of(d, "Destination");

  const std::int64_t uid = c.uid();
  std::int64_t id = 0;
  // The trip, its dispatch and the audit entry: all of them or none, so a
  // failure never leaves a trip REQUESTED for good. Finding no driver is no
  // failure: the trip is then NO_DRIVERS, as answered.
  env.store.batch([&] {
    id = env.store
             .q("INSERT INTO trips(rider_id, status, p_lat, p_lon, p_label, d_lat, d_lon, d_label, created) "
                "VALUES (?, 'REQUESTED', ?, ?, ?, ?, ?, ?, ?)",
                {uid, p_lat, p_lon, p_label, d_lat, d_lon, d_label, env.store.now()})
             .last_id;
    if (auto t = trip_row(env.store, id)) match_driver(env.store, *t, env.dispatch);
    env.store.audit(uid, "trip_request", id);
  });
  // A trip removed meanwhile by another writer of the file fails the request (500), like any failure.
  return http::json_reply(201, trip_view(env.store, id).value().view);
}

http::Reply mine_route(const Env& env, http::Ctx& c) {
  // The one piece of SQL chosen at run time: one of two fixed column names.
  const char* where = c.role() == "rider" ? "WHERE t.rider_id=? ORDER BY t.id DESC LIMIT 30"
                                          : "WHERE t.driver_id=? ORDER BY t.id DESC LIMIT 30";
  return http::json_reply(200, boost::json::object{{"trips", trip_views(env.store, where, {c.uid()})}});
}

http::Reply view_route(const Env& env, http::Ctx& c) {
  auto t = trip_view(env.store, c.id);
  if (!t) http::fail(404, "NO_TRIP");
  const std::int64_t uid = c.uid();
  if (c.role() != "admin" && !is_id(t->rider_id, uid) && !is_id(t->driver_id, uid))
    http::fail(403, "NOT_YOUR_TRIP");
  return http::json_reply(200, std::move(t->view));
}

}  // namespace cv::trips
