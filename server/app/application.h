// The running server's state: its settings, the road data, the store, the
// simulation and the answers kept between requests, made by main in start-up
// order and alive until the process ends. Each domain reaches only what its
// Env names; the routes reach it through the handlers bound here.
#pragma once

#include "accounts/accounts.h"
#include "accounts/hash_gate.h"
#include "config/settings.h"
#include "drivers/drivers.h"
#include "drivers/positions_feed.h"
#include "geo/roads.h"
#include "http/frame_metrics.h"
#include "http/routes.h"
#include "services/airports_cache.h"
#include "services/account_list.h"
#include "services/services.h"
#include "sim/sim.h"
#include "store/store.h"
#include "trips/trips.h"

#include <span>
#include <vector>

namespace cv::app {

class Application {
 public:
  // Loads the road data set and opens the store (its schema made when new);
  // the simulation starts with no thread (its legs are in the store, and on
  // PostgreSQL it leads only once its thread has taken the lead); with an
  // offer window, each of the leader's steps passes expired offers on. Throws
  // std::runtime_error with a message when either cannot be had. Times come
  // from clock (the system clock when empty).
  explicit Application(Settings settings, Clock clock = {});
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // What the listener is started with: the route table bound to this
  // application, the token lookup and where each request runs.
  http::Routing routing();
  std::span<const http::Route> routes() const { return routes_; }

  const Settings settings;
  const geo::Roads roads;
  Store store;
  accounts::HashGate hashing;
  // Sign-ins resolved lately, used on a store that several servers share.
  accounts::TokenCache tokens_seen;
  drivers::PositionsFeed positions;
  sim::Sim sim;
  trips::Dispatcher dispatch;
  services::AccountList contacts;
  services::AccountList accounts;
  services::FlightFiles flight_files;

  // Registration asks the drivers' owner for a new driver's row, at the
  // centre of the town; /api/me shows that row.
  const accounts::Env accounts_env{
      store, settings, hashing,
      {[this](std::int64_t id, const boost::json::value& vehicle, const boost::json::value& plate) {
         drivers::create_driver(store, id, vehicle, plate, roads.centre);
       }}};
  const drivers::Env drivers_env{store, roads, sim, positions};
  const trips::Env trips_env{store, roads, sim, dispatch};
  const services::Env services_env{store, roads, contacts, accounts, flight_files};

 private:
  std::vector<http::Route> routes_;  // its handlers hold the members above

 public:
  // The frame's counts, per route of the table above; requests are counted
  // when the settings name a metrics address.
  http::FrameMetrics frame_metrics{routes_, !settings.metrics_address.empty()};
};

}  // namespace cv::app
