// The server's routes in this process: an application on a database file of
// a temporary directory, each request answered by the same handler and
// rendered to the same bytes a connection sends, without a process, a socket
// or a listener. Accounts made by signup are stored directly, with a
// password hash computed once per test process.
#pragma once

#include "support/test_server.h"

#include "app/application.h"

#include <memory>
#include <thread>

namespace cv::test {

class RouteServer : public Server {
 public:
  // Takes sim_speed, the environment's CORVANTIS_ADMIN_EMAIL,
  // CORVANTIS_ADMIN_PASSWORD and CORVANTIS_ROADS, use_existing_db with
  // db_path, and platform (the data and pages of another platform folder).
  // With run_sim, a thread steps the simulation as the server's does; with
  // a clock, every time the routes store or answer comes from it.
  explicit RouteServer(ServerOptions opts = {}, bool run_sim = true, Clock clock = {});
  ~RouteServer() override;

  app::Application& app() { return *app_; }
  void stop() override;

  using Server::post;
  Response get(const std::string& path, const std::string& token = "") override;
  Response post(const std::string& path, const std::string& body, const std::string& token = "") override;
  std::string signup(const std::string& role, const std::string& email,
                     const std::string& name = "Test User") override;
  std::string admin_token() override;

 private:
  Response answer(const char* method, const std::string& target, const std::string& token, const std::string& body);

  std::string dir_;
  std::unique_ptr<app::Application> app_;
  http::Routing routing_;
  std::jthread sim_;  // stopped and joined before app_ goes
};

}  // namespace cv::test
