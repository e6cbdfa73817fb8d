// Links that share a ride: the rider of a trip in flight makes as many as
// they like, each a fresh token of 256 random bits stored only as its
// SHA-256; whoever holds one sees the car, the driver's name, vehicle and
// plate, the status and the pickup time of that one trip until it ends or the
// rider revokes the trip's links. Nothing else: no account's e-mail, no
// rider, no ids, no fare.
#include "trips/trips.h"

#include "accounts/encoding.h"
#include "geo/routing.h"
#include "platform/platform.h"
#include "trips/trip_util.h"

#include <boost/json.hpp>

#include <string>

namespace cv::trips {
namespace {

constexpr std::size_t SHARE_TOKEN_BYTES = 32;

std::string fingerprint(std::string_view token) { return accounts::to_hex(platform::sha256(token)); }

bool in_flight(std::string_view status) {
  return status == "REQUESTED" || status == "OFFERED" || status == "ACCEPTED" || status == "ARRIVED" ||
         status == "IN_TRIP";
}

// The caller's own trip, for the rider's share routes; locked (inside a
// transaction) for a step that tests it before it writes.
Row riders_trip(const Env& env, const http::Ctx& c, bool locked = false) {
  auto t = locked ? locked_trip_row(env.store, c.id) : trip_row(env.store, c.id);
  if (!t) http::fail(404, "NO_TRIP");
  if (!is_id(t->at("rider_id"), c.uid())) http::fail(403, "NOT_YOUR_TRIP");
  return std::move(*t);
}

boost::json::object place(const Row& t, const char* lat, const char* lon, const char* label) {
  return boost::json::object{{"lat", t.at(lat)}, {"lon", t.at(lon)}, {"label", t.at(label)}};
}

}  // namespace

http::Reply share_route(const Env& env, http::Ctx& c) {
  unsigned char raw[SHARE_TOKEN_BYTES];
  platform::random_bytes(raw, sizeof raw);
  const std::string token = accounts::base64url(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  // The test that the ride is in flight and the link: one transaction, the
  // trip locked, so that no link is made for a ride that ended in between.
  env.store.batch([&] {
    Row t = riders_trip(env, c, true);
    if (!in_flight(text(t, "status"))) http::fail(403, "TRIP_NOT_IN_FLIGHT");
    env.store.q("INSERT INTO share_links(thash, trip_id, created) VALUES (?, ?, ?)",
                {boost::json::value(fingerprint(token)), c.id, env.store.now()});
    env.store.audit(c.uid(), "trip_share", c.id);
  });
  return http::json_reply(201, boost::json::object{{"url", "/share/" + token}});
}

http::Reply revoke_shares_route(const Env& env, http::Ctx& c) {
  riders_trip(env, c);
  std::int64_t revoked = 0;
  env.store.batch([&] {
    revoked = env.store.q("DELETE FROM share_links WHERE trip_id=?", {c.id}).changes;
    env.store.audit(c.uid(), "trip_share_revoke", c.id);
  });
  return http::json_reply(200, boost::json::object{{"revoked", revoked}});
}

http::Reply shared_trip_route(const Env& env, http::Ctx& c) {
  auto link = env.store.one("SELECT trip_id FROM share_links WHERE thash=?", {boost::json::value(fingerprint(c.action))});
  if (!link) http::fail(404, "NO_SHARE");
  auto t = env.store.one(
      "SELECT t.status, t.p_lat, t.p_lon, t.p_label, t.d_lat, t.d_lon, t.d_label, t.driver_id, "
      "u.name, d.vehicle, d.plate, d.lat, d.lon, d.heading, d.pos_at "
      "FROM trips t LEFT JOIN drivers d ON d.user_id=t.driver_id LEFT JOIN users u ON u.id=t.driver_id "
      "WHERE t.id=?",
      {link->at("trip_id")});
  if (!t || !in_flight(text(*t, "status"))) http::fail(404, "RIDE_ENDED");
  boost::json::object o;
  const auto status = text(*t, "status");
  o["status"] = status;
  o["pickup"] = place(*t, "p_lat", "p_lon", "p_label");
  o["dropoff"] = place(*t, "d_lat", "d_lon", "d_label");
  o["driver"] = nullptr;
  o["car"] = nullptr;
  o["pickup_secs"] = nullptr;
  // A driver is shown once one has taken the trip (not while it is offered).
  const bool taken = status == "ACCEPTED" || status == "ARRIVED" || status == "IN_TRIP";
  if (taken && !t->at("driver_id").is_null() && !t->at("vehicle").is_null()) {
    o["driver"] = boost::json::object{{"name", t->at("name")}, {"vehicle", t->at("vehicle")}, {"plate", t->at("plate")}};
    if (!t->at("lat").is_null() && !t->at("lon").is_null()) {
      o["car"] = boost::json::object{
          {"lat", t->at("lat")}, {"lon", t->at("lon")}, {"heading", t->at("heading")}, {"at", t->at("pos_at")}};
      if (status == "ACCEPTED")
        if (auto secs = env.dispatch.driving_secs(
                geo::route(env.roads, num(*t, "lat"), num(*t, "lon"), num(*t, "p_lat"), num(*t, "p_lon")).first))
          o["pickup_secs"] = *secs;
    }
  }
  return http::json_reply(200, o);
}

}  // namespace cv::trips
