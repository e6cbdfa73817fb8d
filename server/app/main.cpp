// corvantis-server: start-up in a fixed order, then serve until stopped.
#include "accounts/accounts.h"
#include "app/application.h"
#include "config/settings.h"
#include "http/server.h"
#include "platform/platform.h"
#include "services/services.h"
#include "sim/sim.h"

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
    // Settings, road data, store and schema, the simulation with no legs.
    // Never destroyed: the threads started below use it until the process
    // ends, also while a failed start-up unwinds to its exit.
    auto& application = *new app::Application(load_settings());
    if (const auto& up = application.store.schema_upgrade())
      std::cerr << "corvantis-server: database schema brought from version " << up->from << " to " << up->to
                << " (" << up->what << ")" << std::endl;
    const bool seeded = accounts::seed_admin(application.accounts_env);
    // A new administrator has the configured password, so the setting tells.
    if (seeded && application.settings.admin_password == DEFAULT_ADMIN_PASSWORD)
      std::cerr << accounts::DEFAULT_ADMIN_PASSWORD_WARNING << std::endl;
    services::seed_demo(application.services_env);
    int port = read_port();
    sim_thread = sim::start_thread(application.sim);
    platform::init_sockets();
    platform::raise_open_file_limit();
    http::Listener listener(port, http::limits_from_env(), application.routing());
    std::printf("corvantis v0 listening on :%d  db=%s\n", port, application.settings.db_path.c_str());
    std::fflush(stdout);
    // An existing administrator's password is known only from its stored
    // hash, whose check costs a whole hash computation: it runs beside the
    // serving, so start-up is not slowed by it.
    if (!seeded)
      password_check = std::thread([&application] {
        try {
          if (accounts::admin_has_default_password(application.accounts_env))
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
