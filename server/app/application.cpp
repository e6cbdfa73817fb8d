#include "app/application.h"

#include "app/route_table.h"

#include <thread>
#include <utility>

namespace cv::app {

Application::Application(Settings s, Clock clock)
    : settings(std::move(s)),
      roads(geo::load_roads(settings.roads_path)),
      store(settings.db_path, std::move(clock)),
      hashing(accounts::HashGate::slots_for(std::thread::hardware_concurrency())),
      positions(store),
      // The simulation reports its steps to the owners of what they change.
      sim(store, settings.sim_speed_mps,
          {[this](const std::vector<sim::CarPlace>& cars) { drivers::place_cars(store, cars); },
           [this](std::int64_t trip) { trips::arrive_at_pickup(store, trip); }, [this] { positions.changed(); }}),
      dispatch(roads, settings),
      contacts(store, services::CONTACTS_BY_NAME),
      accounts(store, services::ACCOUNTS_BY_ID),
      flight_files(settings.data_dir),
      routes_(route_table(*this)) {
  if (dispatch.offer_seconds() > 0) sim.after_each_step([this] { trips::expire_offers(trips_env); });
}

http::Routing Application::routing() {
  // On SQLite a lookup reads pages in this process: nothing is kept, and a
  // row changed by another program on the file counts at once.
  accounts::TokenCache* seen = store.shared() ? &tokens_seen : nullptr;
  return {routes_, [this, seen](std::string_view token) { return accounts::user_for_token(store, token, seen); },
          runs_on};
}

}  // namespace cv::app
