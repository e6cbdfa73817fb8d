// The trip view, the one shape in which every client gets a trip.
#include "trips/trips.h"

#include "accounts/accounts.h"
#include "drivers/drivers.h"
#include "json/values.h"

#include <boost/json.hpp>

namespace cv::trips {

boost::json::object trip_view(Store& store, const Row& t) {
  boost::json::object v;
  v["id"] = t.at("id");
  v["status"] = t.at("status");
  v["rider_id"] = t.at("rider_id");
  v["driver_id"] = t.at("driver_id");
  v["pickup"] = boost::json::object{{"lat", t.at("p_lat")}, {"lon", t.at("p_lon")}, {"label", t.at("p_label")}};
  v["dropoff"] = boost::json::object{{"lat", t.at("d_lat")}, {"lon", t.at("d_lon")}, {"label", t.at("d_label")}};
  v["fare_cents"] = t.at("fare_cents");
  v["dist_m"] = t.at("dist_m");
  v["rider_rating"] = t.at("rider_rating");
  v["driver_rating"] = t.at("driver_rating");
  v["created"] = t.at("created");

  const auto& did = t.at("driver_id");
  if (!did.is_null()) {
    std::int64_t driver_id = json::to_int(did);
    if (auto d = drivers::driver_row(store, driver_id)) {
      auto u = accounts::user_row(store, driver_id);
      boost::json::object drv;
      drv["id"] = did;
      drv["name"] = u ? u->at("name") : boost::json::value("");
      drv["vehicle"] = d->at("vehicle");
      drv["plate"] = d->at("plate");
      drv["rating"] = u ? accounts::rating_of(u->at("rating_sum"), u->at("rating_n")) : boost::json::value(nullptr);
      v["driver"] = std::move(drv);
      v["driver_position"] = boost::json::object{
          {"lat", d->at("lat")}, {"lon", d->at("lon")}, {"heading", d->at("heading")}, {"at", d->at("pos_at")}};
    }
  }
  const auto& rid = t.at("rider_id");
  if (!rid.is_null()) {
    if (auto r = accounts::user_row(store, json::to_int(rid))) {
      v["rider"] = boost::json::object{
          {"id", r->at("id")}, {"name", r->at("name")}, {"rating", accounts::rating_of(r->at("rating_sum"), r->at("rating_n"))}};
    }
  }
  return v;
}

}  // namespace cv::trips
