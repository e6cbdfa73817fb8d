// The server's routes in this process: an application on a database file of
// a temporary directory, each request answered by the same handler and
// rendered to the same bytes a connection sends, without a process, a socket
// or a listener. Accounts made by signup are stored directly, with a
// password hash computed once per test process.
//
// The test owns the clock and the simulation: no thread steps the
// simulation (a test steps it with app().sim.tick(), from its own threads
// when it races it), and the store's clock is the system clock until the
// test sets it, after which it stands still between the test's moves.
#pragma once

#include "support/test_server.h"

#include "app/application.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace cv::test {

// The test PostgreSQL (CORVANTIS_TEST_POSTGRES, a libpq URI), when the suite
// runs on that engine: each RouteServer then has a schema of its own there
// instead of a new SQLite file, and db_path() is its URI.
std::optional<std::string> test_postgres();

// A new, empty database on the engine the suite runs on (a schema of its
// own on the test PostgreSQL, else a file in a new folder), removed at the end.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  // CORVANTIS_DB for it.
  const std::string& path() const { return path_; }

 private:
  std::string dir_, schema_, path_;
};

class RouteServer : public Server {
 public:
  // Takes sim_speed, the environment's CORVANTIS_ADMIN_EMAIL,
  // CORVANTIS_ADMIN_PASSWORD and CORVANTIS_ROADS, use_existing_db with
  // db_path, and platform (the data and pages of another platform folder).
  explicit RouteServer(ServerOptions opts = {});
  ~RouteServer() override;

  app::Application& app() { return *app_; }
  void stop() override;

  // The store's time (seconds since the epoch) from now on, until moved.
  void set_time(double seconds);
  // Moves the store's time on; from the system clock's time when unset.
  void advance_time(double seconds);

  using Server::post;
  Response get(const std::string& path, const std::string& token = "") override;
  Response post(const std::string& path, const std::string& body, const std::string& token = "") override;
  std::string signup(const std::string& role, const std::string& email,
                     const std::string& name = "Test User") override;
  std::string admin_token() override;

 private:
  Response answer(const char* method, const std::string& target, const std::string& token, const std::string& body);

  std::string dir_;
  // Shared with the store's clock; NaN while the system clock rules.
  std::shared_ptr<std::atomic<double>> time_ = std::make_shared<std::atomic<double>>(std::nan(""));
  std::string schema_;  // on the test PostgreSQL: the schema this server made
  std::unique_ptr<app::Application> app_;
  http::Routing routing_;
};

}  // namespace cv::test
