// corvantis-server: start-up in a fixed order, then serve until stopped.
#include "accounts/accounts.h"
#include "app/route_table.h"
#include "config/settings.h"
#include "drivers/positions_feed.h"
#include "geo/roads.h"
#include "http/server.h"
#include "platform/platform.h"
#include "services/services.h"
#include "sim/sim.h"
#include "store/store.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

int main() {
  using namespace cv;
  // Threads started here are kept, never detached: with the Windows build's
  // thread library a thread detached while it is still starting may begin
  // with a null argument and crash.
  std::thread sim_thread;      // runs until the process ends
  std::thread password_check;  // ends after one hash
  try {
    load_settings();                                                         // settings
    geo::set_roads(geo::load_roads(settings().roads_path));                   // road data
    open_store(settings().db_path);                                          // store and schema
    sim::create_engine(drivers::positions_changed);                          // simulation, no legs
    const bool seeded = accounts::seed_admin();
    // A new administrator has the configured password, so the setting tells.
    if (seeded && settings().admin_password == DEFAULT_ADMIN_PASSWORD)
      std::cerr << accounts::DEFAULT_ADMIN_PASSWORD_WARNING << std::endl;
    services::seed_demo();
    int port = read_port();
    sim_thread = sim::start_thread();
    platform::init_sockets();
    platform::raise_open_file_limit();
    http::Listener listener(port, http::limits_from_env(), app::routing());
    std::printf("corvantis v0 listening on :%d  db=%s\n", port, settings().db_path.c_str());
    std::fflush(stdout);
    // An existing administrator's password is known only from its stored
    // hash, whose check costs a whole hash computation: it runs beside the
    // serving, so start-up is not slowed by it.
    if (!seeded)
      password_check = std::thread([] {
        try {
          if (accounts::admin_has_default_password())
            std::cerr << accounts::DEFAULT_ADMIN_PASSWORD_WARNING << std::endl;
        } catch (const std::exception& e) {
          std::cerr << "corvantis-server: cannot check the administrator's password: " << e.what() << std::endl;
        }
      });
    listener.serve();
  } catch (const std::exception& e) {
    std::cerr << "corvantis-server: start-up failed: " << e.what() << std::endl;
    std::_Exit(1);  // without destroying the joinable threads above
  }
}
