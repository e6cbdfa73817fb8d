// The trip view, the one shape in which every client gets a trip. A view
// needs the trip, its driver's row and account and its rider's account; one
// query reads them all together, so a list of trips costs one read however
// long it is.
#include "trips/trips.h"

#include "accounts/accounts.h"

#include <boost/json.hpp>

#include <string>

namespace cv::trips {
namespace {

// The trip's columns under their own names, then the driver's row (v_d_*),
// the driver's account (v_du_*) and the rider's account (v_r_*); a missing
// row leaves its columns null.
constexpr const char* VIEW_SELECT =
    "SELECT t.*, d.user_id AS v_d_id, d.vehicle AS v_d_vehicle, d.plate AS v_d_plate, d.lat AS v_d_lat, "
    "d.lon AS v_d_lon, d.heading AS v_d_heading, d.pos_at AS v_d_pos_at, "
    "du.id AS v_du_id, du.name AS v_du_name, du.rating_sum AS v_du_rating_sum, du.rating_n AS v_du_rating_n, "
    "r.id AS v_r_id, r.name AS v_r_name, r.rating_sum AS v_r_rating_sum, r.rating_n AS v_r_rating_n "
    "FROM trips t LEFT JOIN drivers d ON d.user_id=t.driver_id LEFT JOIN users du ON du.id=t.driver_id "
    "LEFT JOIN users r ON r.id=t.rider_id ";

boost::json::object view_of(const Row& t) {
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

  if (!t.at("driver_id").is_null() && !t.at("v_d_id").is_null()) {
    const bool has_account = !t.at("v_du_id").is_null();
    boost::json::object drv;
    drv["id"] = t.at("driver_id");
    drv["name"] = has_account ? t.at("v_du_name") : boost::json::value("");
    drv["vehicle"] = t.at("v_d_vehicle");
    drv["plate"] = t.at("v_d_plate");
    drv["rating"] = has_account ? accounts::rating_of(t.at("v_du_rating_sum"), t.at("v_du_rating_n"))
                                : boost::json::value(nullptr);
    v["driver"] = std::move(drv);
    v["driver_position"] = boost::json::object{{"lat", t.at("v_d_lat")},
                                               {"lon", t.at("v_d_lon")},
                                               {"heading", t.at("v_d_heading")},
                                               {"at", t.at("v_d_pos_at")}};
  }
  if (!t.at("rider_id").is_null() && !t.at("v_r_id").is_null()) {
    v["rider"] = boost::json::object{{"id", t.at("v_r_id")},
                                     {"name", t.at("v_r_name")},
                                     {"rating", accounts::rating_of(t.at("v_r_rating_sum"), t.at("v_r_rating_n"))}};
  }
  return v;
}

}  // namespace

std::optional<TripView> trip_view(Store& store, std::int64_t id) {
  auto t = store.one(std::string(VIEW_SELECT) + "WHERE t.id=?", {id});
  if (!t) return std::nullopt;
  return TripView{t->at("rider_id"), t->at("driver_id"), view_of(*t)};
}

boost::json::array trip_views(Store& store, std::string_view where, Args args) {
  boost::json::array list;
  for (const auto& t : store.allrows(std::string(VIEW_SELECT) + std::string(where), args))
    list.push_back(view_of(t));
  return list;
}

}  // namespace cv::trips
