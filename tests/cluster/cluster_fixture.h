// The cluster cases: several server processes (the real binary) on one
// PostgreSQL, and HAProxy in front of them, configured by
// scripts/haproxy_config.sh as scripts/cluster.sh configures it.
//
// The suite has a private PostgreSQL of its own (ctest starts it before the
// first case and names its folder in CORVANTIS_TEST_CLUSTER_PG; run by hand,
// the suite starts one itself). Each case gets a new database on it, and the
// Cluster fixture starts two servers on that database and HAProxy on a free
// port before the case. Cases take turns (ctest's RESOURCE_LOCK), since a
// case may stop the PostgreSQL that all of them use.
//
// A new case is a TEST_F(Cluster, ...) with these helpers:
//   process(i)        server i (from 0): a TestServer (get, post, signup,
//                     stderr_text, wait_exit, port)
//   haproxy()         requests through HAProxy (a Server as well)
//   door(d), doors()  the servers in order, then HAProxy: for tables of cases
//   kill(i)           ends server i with SIGKILL; start_process(i) starts it
//                     again on the same port and database
//   metrics(i)        the text of server i's /metrics
//   stop_postgres(), start_postgres(), restart_postgres(); postgres_script()
//                     runs a step of it beside the case, for load meanwhile
//   db(), db_uri()    a connection of the test's own to the case's database
//                     (support/checks.h), and the servers' CORVANTIS_DB
// A fixture that wants another shape overrides SetUp() and calls start(n).
#pragma once

#include "support/checks.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {

// The folder of the suite's PostgreSQL (scripts/test_postgres.sh).
const std::string& cluster_postgres_dir();

// A command run beside the case, its output on the test's own.
class Script {
 public:
  explicit Script(const std::vector<std::string>& argv);
  ~Script();  // waits for it to end
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;
  bool running();
  int wait();  // its exit status (128 + the signal that ended it)

 private:
  int pid_ = 0;
  int status_ = -1;
};

// HAProxy in the foreground on a free port of 127.0.0.1, in front of the
// servers on the given ports; ended with the object.
class Haproxy {
 public:
  explicit Haproxy(const std::vector<int>& server_ports);
  ~Haproxy();
  Haproxy(const Haproxy&) = delete;
  Haproxy& operator=(const Haproxy&) = delete;
  int port() const { return client_.port(); }
  PortClient& client() { return client_; }

 private:
  std::string dir_;
  int pid_ = 0;
  PortClient client_;
};

class Cluster : public ::testing::Test {
 protected:
  Cluster();            // the case's database
  ~Cluster() override;  // ends the servers and HAProxy, drops the database
  void SetUp() override { start(2); }

  // Starts n servers on the case's database, one after the other, and
  // HAProxy in front of them; env is added to each server's environment.
  void start(int n, const std::map<std::string, std::optional<std::string>>& env = {});

  TestServer& process(int i) { return *processes_.at(static_cast<std::size_t>(i)); }
  Server& haproxy() { return haproxy_->client(); }
  int haproxy_port() const { return haproxy_->port(); }
  int doors() const { return static_cast<int>(processes_.size()) + 1; }
  Server& door(int d);
  int door_port(int d);
  std::string door_name(int d) const;

  void kill(int i);
  void start_process(int i);
  std::string metrics(int i);

  // The PostgreSQL's stop (fast: its sessions end, every commit stays) or
  // start ("up": when it does not run), run beside the case;
  // stop_postgres() and the others wait for it. After the case it runs again.
  Script postgres_script(const char* step);  // "down" or "up"
  void stop_postgres();
  void start_postgres();
  void restart_postgres();

  std::unique_ptr<Db> db() const { return std::make_unique<Db>(db_uri_); }
  const std::string& db_uri() const { return db_uri_; }

 private:
  std::string database_;
  std::string db_uri_;
  std::map<std::string, std::optional<std::string>> env_;
  std::vector<std::unique_ptr<TestServer>> processes_;
  std::vector<int> ports_, metrics_ports_;
  std::unique_ptr<Haproxy> haproxy_;
  bool postgres_touched_ = false;  // a step of postgres_script() ran
};

}  // namespace cv::test
