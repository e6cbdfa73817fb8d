/*
 * Test fixtures that run the platform as several server processes sharing one PostgreSQL database,
 * with HAProxy in front of them. Script spawns a child and reaps it on wait or on destruction.
 * Haproxy writes its config through a script, spawns the proxy and waits until a health request
 * passes through it. Cluster creates a fresh database per case, starts the servers on free ports,
 * then starts the proxy over those ports, and can stop and restart PostgreSQL. The PostgreSQL is
 * the one named by CORVANTIS_TEST_CLUSTER_PG when that is set. Otherwise a global test environment
 * starts one before the first case and stops it after the last.
 */
#include "cluster/cluster_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

// environ is handed to posix_spawnp so that every child inherits the test's environment.
extern char** environ;

namespace cv::test {
namespace {

// The scripts are found under CORVANTIS_SOURCE_DIR, not under the working folder.
std::string source_path(const std::string& relative) { return std::string(CORVANTIS_SOURCE_DIR) + "/" + relative; }

// This is the same mapping a shell uses: a normal exit gives its code, and a death by signal gives
// 128 plus the signal, so SIGKILL gives 137.
int exit_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// The suite's PostgreSQL when ctest has not started one (a run by hand):
// started before the first case, stopped after the last.
class OwnPostgres : public ::testing::Environment {
 public:
  void SetUp() override {
    // With the variable set, dir stays empty, so TearDown stops nothing.
    if (std::getenv("CORVANTIS_TEST_CLUSTER_PG")) return;
    // Not under a private temporary folder: the postgres user must reach it when run as root.
    dir = "/tmp/corvantis-cluster-pg-" + std::to_string(::getpid());
    if (Script({"bash", source_path("scripts/test_postgres.sh"), "start", dir}).wait() != 0)
      FAIL() << "the cluster suite's PostgreSQL did not start";
  }
  void TearDown() override {
    if (!dir.empty()) Script({"bash", source_path("scripts/test_postgres.sh"), "stop", dir}).wait();
  }
  std::string dir;
};

OwnPostgres& own_postgres() {
  // The static makes registration happen once. googletest takes ownership of the environment and
  // runs its SetUp before the first case.
  static OwnPostgres* const env = static_cast<OwnPostgres*>(::testing::AddGlobalTestEnvironment(new OwnPostgres));
  return *env;
}
// Registered before the cases run.
[[maybe_unused]] const bool own_postgres_registered = (own_postgres(), true);

std::string postgres_uri(const std::string& database) {
  return "postgresql://corvantis@/" + database + "?host=" + cluster_postgres_dir();
}

bool process_runs(int pid) {
  int st = 0;
  // With WNOHANG, waitpid returns 0 only while the child runs. It also reaps a child that has
  // ended, so a later wait on that pid finds nothing.
  return pid > 0 && ::waitpid(pid, &st, WNOHANG) == 0;
}

}  // namespace

const std::string& cluster_postgres_dir() {
  static const std::string from_ctest = [] {
    const char* dir = std::getenv("CORVANTIS_TEST_CLUSTER_PG");
    return std::string(dir ? dir : "");
  }();
  // The environment value wins. Otherwise the result is the fixture's own dir, which is empty
  // until its SetUp has run.
  return from_ctest.empty() ? own_postgres().dir : from_ctest;
}

// ---- Script

Script::Script(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawnp searches PATH for args[0], so "bash" needs no full path.
  if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot run " + argv.at(0));
}

// Because the destructor waits, a temporary Script blocks until its child ends.
Script::~Script() { wait(); }

bool Script::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  // Both "still running" and a failed waitpid are reported as running, and pid_ is kept.
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return true;
  status_ = exit_status(st);
  // Setting pid_ to 0 marks the child as reaped, so wait and the destructor do not wait again;
  // status_ keeps the code.
  pid_ = 0;
  return false;
}

int Script::wait() {
  if (pid_ > 0) {
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = exit_status(st);
    pid_ = 0;
  }
  // After the child is reaped, every later call returns the stored status.
  return status_;
}

// ---- Haproxy

Haproxy::Haproxy(const std::vector<int>& server_ports) : dir_(make_temp_dir()), client_(free_port(), false) {
  // The config script gets the folder, the proxy's port and every server port, in order.
  std::vector<std::string> config{"bash", source_path("scripts/haproxy_config.sh"), dir_, std::to_string(port())};
  for (int p : server_ports) config.push_back(std::to_string(p));
  if (Script(config).wait() != 0) throw std::runtime_error("scripts/haproxy_config.sh failed");

  // The Debian install path is preferred; otherwise haproxy is found through PATH.
  const std::string bin = std::filesystem::exists("/usr/sbin/haproxy") ? "/usr/sbin/haproxy" : "haproxy";
  const std::string cfg = dir_ + "/haproxy.cfg", log = dir_ + "/haproxy.log";
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  // Both of haproxy's output streams go to haproxy.log, which the errors below quote.
  posix_spawn_file_actions_addopen(&io, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&io, 1, 2);
  // -db keeps haproxy in the foreground, so pid_ is the proxy itself and the destructor's signals
  // reach it.
  std::vector<std::string> argv{bin, "-f", cfg, "-db"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int spawned = ::posix_spawnp(&pid_, args[0], &io, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  if (spawned != 0) throw std::runtime_error("cannot run haproxy (Debian package haproxy; scripts/deps.sh test)");

  // Ready once a request through it reaches a server.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // If haproxy exits early, the wait ends at once with its log instead of running out the 30 s.
    if (!process_runs(pid_)) {
      pid_ = 0;
      throw std::runtime_error("haproxy ended at start: " + file_text(log));
    }
    try {
      // A 200 from /api/health shows that the proxy listens and forwards to a server.
      if (client_.get("/api/health").status == 200) return;
    } catch (const std::exception&) {  // not listening yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("haproxy did not pass a request to a server within 30 s: " + file_text(log));
}

Haproxy::~Haproxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_runs(pid_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (process_runs(pid_)) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

// ---- Cluster

Cluster::Cluster() {
  // made counts the fixtures in this test process. Together with the pid it gives each case its
  // own database, for example c42_0 and then c42_1.
  static int made = 0;
  database_ = "c" + std::to_string(::getpid()) + "_" + std::to_string(made++);
  // The database is created over a connection to the corvantis database, because the new one does
  // not exist yet.
  Db(postgres_uri("corvantis")).exec("CREATE DATABASE " + database_);
  db_uri_ = postgres_uri(database_);
}

Cluster::~Cluster() {
  // The proxy and the servers go first so that they release the database before it is dropped.
  // WITH (FORCE) ends any connections that remain.
  haproxy_.reset();
  processes_.clear();
  try {
    // A case that ended while the PostgreSQL was down leaves it running for the next.
    if (postgres_touched_) start_postgres();
    Db(postgres_uri("corvantis")).exec("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "after the case: " << e.what();
  }
}

// Each process gets a server port and a metrics port. HAProxy starts only after every server is
// up, over their ports.
void Cluster::start(int n, const std::map<std::string, std::optional<std::string>>& env) {
  env_ = env;
  for (int i = 0; i < n; ++i) {
    ports_.push_back(free_port());
    metrics_ports_.push_back(free_port());
    processes_.emplace_back();
    start_process(i);
  }
  haproxy_ = std::make_unique<Haproxy>(ports_);
}

void Cluster::start_process(int i) {
  const auto at = static_cast<std::size_t>(i);
  // Resetting first ends the old server before the new one takes the same port.
  processes_.at(at).reset();  // a running one ends first
  ServerOptions o;
  // Each start uses the cluster's database URI and the port and metrics port recorded by start, so
  // a restarted process comes back on the same ports.
  o.use_existing_db = true;
  o.db_path = db_uri_;
  o.port = ports_.at(at);
  o.env = env_;
  o.env["CORVANTIS_METRICS"] = "127.0.0.1:" + std::to_string(metrics_ports_.at(at));
  processes_.at(at) = std::make_unique<TestServer>(o);
}

void Cluster::kill(int i) { process(i).stop(); }

Server& Cluster::door(int d) {
  // Doors number the processes from 0, and HAProxy takes the last number, doors()-1.
  if (d == doors() - 1) return haproxy();
  return process(d);
}

int Cluster::door_port(int d) { return d == doors() - 1 ? haproxy_port() : process(d).port(); }

std::string Cluster::door_name(int d) const {
  return d == doors() - 1 ? "HAProxy" : "process " + std::to_string(d);
}

std::string Cluster::metrics(int i) {
  // Metrics are read straight from the process's metrics port, not through HAProxy.
  const Response r = PortClient(metrics_ports_.at(static_cast<std::size_t>(i)), false).get("/metrics");
  if (r.status != 200) throw std::runtime_error("metrics of process " + std::to_string(i) + ": " + r.body);
  return r.body;
}

Script Cluster::postgres_script(const char* step) {
  // Marks that the case touched PostgreSQL, so that the destructor starts it again before dropping
  // the database.
  postgres_touched_ = true;
  return Script({"bash", source_path("scripts/test_postgres.sh"), step, cluster_postgres_dir()});
}

void Cluster::stop_postgres() {
  // The script's "down" and "up" steps act on the same folder, so restart_postgres is simply a
  // stop followed by a start.
  if (postgres_script("down").wait() != 0) throw std::runtime_error("the PostgreSQL did not stop");
}

void Cluster::start_postgres() {
  if (postgres_script("up").wait() != 0) throw std::runtime_error("the PostgreSQL did not start again");
}

void Cluster::restart_postgres() {
  stop_postgres();
  start_postgres();
}

}  // namespace cv::test
