/*
 * Runs the application's routes inside the test process. Each RouteServer builds the application
 * on a SQLite file in a temporary directory, a fresh schema on the test PostgreSQL, or a database
 * it is given, and seeds it as start-up does. It then answers get and post by calling the HTTP
 * handler directly and parsing the rendered bytes back into a Response. A shared atomic holds the
 * test's time for the application's clock.
 */
#include "support/route_server.h"

#include "support/answer_log.h"

#include "accounts/accounts.h"
#include "http/handler.h"
#include "http/response.h"
#include "platform/platform.h"

#include <boost/json.hpp>
#include <libpq-fe.h>
#include <unistd.h>

#include <cmath>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace cv::test {
namespace {

// One real hash per password for the whole test process: every account of
// the suites has the same password, and a hash costs 200,000 rounds.
std::string hashed(const std::string& password) {
  static std::mutex mu;
  static std::map<std::string, std::string> done;
  static accounts::HashGate gate(1);
  // The lock is held across the hash itself, so two threads asking for a new password at once
  // compute it once, the second waiting.
  std::lock_guard<std::mutex> hold(mu);
  auto it = done.find(password);
  if (it == done.end()) it = done.emplace(password, accounts::hash_pw(gate, password)).first;
  return it->second;
}

Settings settings_for(const ServerOptions& opts, const std::string& db_path) {
  const auto env = [&](const char* name, const std::string& fallback) {
    auto it = opts.env.find(name);
    // An entry present but set to nullopt counts as unset and takes the fallback, as does a name
    // absent from opts.env.
    return it != opts.env.end() && it->second ? *it->second : fallback;
  };
  if (opts.open_files) throw std::invalid_argument("RouteServer: open-file limits need a process");
  Settings s;
  s.here = opts.platform.empty() ? platform_dir() : opts.platform;
  s.data_dir = platform::path_join(s.here, "data");
  s.static_dir = platform::path_join(s.here, "static");
  s.db_path = db_path;
  s.roads_path = env("CORVANTIS_ROADS", platform::path_join(s.data_dir, "roads.json"));
  s.admin_email = env("CORVANTIS_ADMIN_EMAIL", DEFAULT_ADMIN_EMAIL);
  s.admin_password = env("CORVANTIS_ADMIN_PASSWORD", DEFAULT_ADMIN_PASSWORD);
  s.sim_speed_mps = opts.sim_speed;
  s.offer_seconds = parse_offer_seconds(env("CORVANTIS_OFFER_SECONDS", "0"));
  s.dispatch_by_road = parse_dispatch_by_road(env("CORVANTIS_DISPATCH", "straight"));
  return s;
}

// One statement on the test PostgreSQL named by base; throws when it fails.
void pg_exec(const std::string& base, const std::string& sql) {
  PGconn* c = PQconnectdb(base.c_str());
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  PGresult* r = PQstatus(c) == CONNECTION_OK ? PQexec(c, sql.c_str()) : nullptr;
  const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string msg = r ? PQresultErrorMessage(r) : PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("test PostgreSQL: " + msg);
}

}  // namespace

std::optional<std::string> test_postgres() {
  const char* uri = std::getenv("CORVANTIS_TEST_POSTGRES");
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

TestDatabase::TestDatabase() {
  dir_ = make_temp_dir();
  path_ = dir_ + "/test.db";
  if (const auto base = test_postgres()) {
    static std::atomic<int> made{0};
    // A name is d, the process id, an underscore and a per-process counter, e.g. d4321_0 then
    // d4321_1; RouteServer uses t in the same scheme, so the two never collide within one process.
    schema_ = std::string("d").append(std::to_string(::getpid())).append("_").append(std::to_string(made++));
    pg_exec(*base, "CREATE SCHEMA " + schema_);
    path_ = *base + (base->find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
  }
}

namespace {
// Drops a route test's schema from the test PostgreSQL (none on SQLite); a
// failure only leaves it for the test cluster's own removal at the end.
void drop_test_schema(const std::string& schema) {
  if (schema.empty()) return;
  try {
    pg_exec(*test_postgres(), "DROP SCHEMA " + schema + " CASCADE");
  } catch (const std::exception&) {
  }
}
}  // namespace

TestDatabase::~TestDatabase() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  drop_test_schema(schema_);
}

RouteServer::RouteServer(ServerOptions opts) {
  dir_ = make_temp_dir();
  db_path_ = opts.use_existing_db ? opts.db_path : dir_ + "/test.db";
  // An existing database is used as given, so no schema is made or later dropped.
  if (const auto base = test_postgres(); base && !opts.use_existing_db) {
    // A schema of its own in the test PostgreSQL, in the role of the new file.
    static std::atomic<int> made{0};
    schema_ = std::string("t").append(std::to_string(::getpid())).append("_").append(std::to_string(made++));
    pg_exec(*base, "CREATE SCHEMA " + schema_);
    db_path_ = *base + (base->find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_ +
               "&application_name=" + schema_;
  }
  // The clock holds its own copy of the shared pointer, so set_time and advance_time reach it
  // through time_; NaN means the system clock.
  Clock clock = [time = time_] {
    const double t = time->load();
    return std::isnan(t) ? system_now() : t;
  };
  app_ = std::make_unique<app::Application>(settings_for(opts, db_path_), std::move(clock));
  // The start-up seeds, as main makes them.
  accounts::seed_admin(app_->accounts_env);
  services::seed_demo(app_->services_env);
  routing_ = app_->routing();
}

void RouteServer::set_time(double seconds) { time_->store(seconds); }

void RouteServer::advance_time(double seconds) {
  const double t = time_->load();
  // Unset time starts from the system clock, e.g. now 1000.5 and seconds 60 stores 1060.5, after
  // which the clock stands still.
  time_->store((std::isnan(t) ? system_now() : t) + seconds);
}

RouteServer::~RouteServer() {
  // The application is destroyed before its directory and schema are removed.
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  drop_test_schema(schema_);
}

void RouteServer::stop() {
  routing_ = {};
  app_.reset();
}

Response RouteServer::answer(const char* method, const std::string& target, const std::string& token,
                             const std::string& body) {
  if (!app_) throw std::logic_error("RouteServer: stopped");
  const std::string authorization = token.empty() ? "" : "Bearer " + token;
  http::Reply r = http::handle(routing_, method, target, authorization, body);
  std::string bytes;
  // The head announces the size of the whole body, which follows as r.body, then the kept part
  // when there is one, then r.tail, in that order.
  http::render_head(bytes, r.status, r.ctype, r.body_size());
  bytes += r.body;
  if (r.kept) bytes += r.kept->bytes();
  bytes += r.tail;
  // Parsing the rendered bytes gives the same Response a socket read would, and the answer is
  // logged like a process's.
  Response answer = parse_response(bytes);
  log_answer(method, target, answer);
  return answer;
}

Response RouteServer::get(const std::string& path, const std::string& token) { return answer("GET", path, token, ""); }

Response RouteServer::post(const std::string& path, const std::string& body, const std::string& token) {
  return answer("POST", path, token, body);
}

std::string RouteServer::signup(const std::string& role, const std::string& email, const std::string& name) {
  if (role != "rider" && role != "driver") throw std::invalid_argument("signup: no such role " + role);
  // All accounts share one password, so the cached hash is computed once per test process and the
  // register route is not used.
  const std::string pw = hashed("password123");
  return accounts::create_account(app_->accounts_env, {role, boost::json::string(name), boost::json::string(email), pw,
                                                      boost::json::string("Sedan"), boost::json::string("DEMO")})
      .second;
}

std::string RouteServer::admin_token() {
  // The administrator with the lowest id gets a token made directly, without a login request.
  auto admin = app_->store.one("SELECT id FROM users WHERE role='admin' ORDER BY id LIMIT 1");
  if (!admin) throw std::runtime_error("no administrator");
  return accounts::make_token(app_->store, admin->at("id").as_int64());
}

}  // namespace cv::test
