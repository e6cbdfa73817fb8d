// corvantis-server: start-up in a fixed order, then serve until stopped; or
// one of the command line's other actions (see command_line.h).
#include "accounts/accounts.h"
#include "app/application.h"
#include "app/command_line.h"
#include "app/metrics_page.h"
#include "app/stop_request.h"
#include "config/settings.h"
#include "http/access_log.h"
#include "http/metrics_endpoint.h"
#include "http/server.h"
#include "platform/platform.h"
#include "services/services.h"
#include "sim/sim.h"
#include "store/backup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cv;

int backup(const std::string& file) {
  try {
    Settings settings = load_settings();
    backup_database(settings.db_path, file);
    std::cout << "corvantis-server: backed up " << settings.db_path << " to " << file << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "corvantis-server: backup failed: " << e.what() << std::endl;
    return app::EXIT_FAILED;
  }
}

// Serves until a stop signal, then stops gracefully (see README, Settings).
[[noreturn]] void serve() {
  // Threads started here are kept, never detached: with the Windows build's
  // thread library a thread detached while it is still starting may begin
  // with a null argument and crash.
  std::thread signals;         // runs until the process ends
  std::jthread sim_thread;     // runs until the stop
  std::thread password_check;  // ends after one hash
  app::StopRequest stop;
  try {
    // Settings, road data, store and schema, the simulation with no legs.
    // Not destroyed before the stop: the threads started below use it.
    auto& application = *new app::Application(load_settings());
    if (const auto& up = application.store.schema_upgrade())
      std::cerr << "corvantis-server: database schema brought from version " << up->from << " to " << up->to
                << " (" << up->what << ")" << std::endl;
    const Settings& settings = application.settings;
    const bool seeded = accounts::seed_admin(application.accounts_env);
    // A new administrator has the configured password, so the setting tells.
    if (seeded && settings.admin_password == DEFAULT_ADMIN_PASSWORD)
      std::cerr << accounts::DEFAULT_ADMIN_PASSWORD_WARNING << std::endl;
    services::seed_demo(application.services_env);
    int port = read_port();
    std::unique_ptr<http::AccessLog> access_log;
    if (!settings.access_log.empty()) access_log = std::make_unique<http::AccessLog>(settings.access_log);
    signals = platform::watch_signals([&stop, log = access_log.get()](platform::Signal s, const char* name) {
      if (s == platform::Signal::Reopen) {
        if (log) log->reopen();
      } else {
        stop.request(name);
      }
    });
    sim_thread = sim::start_thread(application.sim);
    platform::init_sockets();
    platform::raise_open_file_limit();
    http::Listener listener(port, http::limits_from_env(), application.routing(), application.frame_metrics,
                            access_log.get());
    std::unique_ptr<http::MetricsEndpoint> metrics;
    if (!settings.metrics_address.empty())
      metrics = std::make_unique<http::MetricsEndpoint>(
          settings.metrics_address, [&application, log = access_log.get()] { return app::render_metrics(application, log); });
    listener.start();
    std::printf("corvantis v0 listening on :%d  db=%s\n", port, db_display_name(settings.db_path).c_str());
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

    const std::string why = stop.wait();
    const auto grace = std::chrono::seconds(settings.stop_seconds);
    if (!listener.stop(grace)) {
      // Requests still run on the pools and may hold the store: leave it as
      // a crash would, which the write-ahead log makes safe.
      std::cerr << "corvantis-server: stopped by " << why << " after " << settings.stop_seconds << " s with "
                << listener.open_connections() << " connection(s) still busy; the database is consistent"
                << " and its write-ahead log is replayed at the next start" << std::endl;
      std::fflush(stdout);
      std::_Exit(0);
    }
    sim_thread.request_stop();
    sim_thread.join();  // after the step under way
    if (password_check.joinable()) password_check.join();
    metrics.reset();
    access_log.reset();  // writes the lines still queued
    application.store.checkpoint();
    delete &application;  // closes the database
    std::cerr << "corvantis-server: stopped by " << why << ": every request answered, the database closed" << std::endl;
    std::fflush(stdout);
    std::_Exit(0);  // the signal watcher runs on; nothing else is left to end
  } catch (const std::exception& e) {
    std::cerr << "corvantis-server: start-up failed: " << e.what() << std::endl;
    std::_Exit(app::EXIT_FAILED);  // without destroying the joinable threads above
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::platform::hold_signals();  // before any thread: only the watcher receives the stop signals
  using Action = cv::app::CommandLine::Action;
  const auto cmd = cv::app::parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (cmd.action) {
    case Action::Help: std::cout << cv::app::usage_text(); return 0;
    case Action::Version: std::cout << cv::app::version_line(); return 0;
    case Action::Backup: return backup(cmd.backup_file);
    case Action::Wrong:
      std::cerr << "corvantis-server: " << cmd.wrong << "\n(corvantis-server --help shows the options)" << std::endl;
      return cv::app::EXIT_USAGE;
    case Action::Serve: break;
  }
  serve();
}
