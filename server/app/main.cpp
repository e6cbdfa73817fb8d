// corvantis-server: start-up in a fixed order, then serve until stopped.
#include "accounts/accounts.h"
#include "config/settings.h"
#include "geo/roads.h"
#include "http/server.h"
#include "platform/platform.h"
#include "services/services.h"
#include "sim/sim.h"
#include "store/store.h"

#include <cstdio>
#include <exception>
#include <iostream>

int main() {
  using namespace cv;
  try {
    load_settings();                                                         // settings
    geo::set_roads(geo::load_roads(platform::path_join(settings().data_dir, "roads.json")));  // road data
    open_store(settings().db_path);                                          // store and schema
    sim::create_engine();                                                    // simulation, no legs
    accounts::seed_admin();
    services::seed_demo();
    int port = read_port();
    sim::start_thread();
    platform::init_sockets();
    platform::raise_open_file_limit();
    http::Listener listener(port, http::limits_from_env());
    std::printf("corvantis v0 listening on :%d  db=%s\n", port, settings().db_path.c_str());
    std::fflush(stdout);
    listener.serve();
  } catch (const std::exception& e) {
    std::cerr << "corvantis-server: start-up failed: " << e.what() << std::endl;
    return 1;
  }
}
