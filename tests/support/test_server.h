// The servers of the HTTP-level tests: the real server binary on a free port
// with a fresh database in a temporary directory and a small HTTP/1.1 client
// (TestServer), or the same routes in this process (RouteServer,
// route_server.h). Suites write their cases against Server.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {

struct Response {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  boost::json::value json() const;  // parses body; throws when not JSON
  std::string header(const std::string& name) const;  // first match, case-insensitive
};

struct ServerOptions {
  // Extra environment for the server (CORVANTIS_*); a value of std::nullopt
  // removes the variable. CORVANTIS_DB and CORVANTIS_PORT are set by default.
  std::map<std::string, std::optional<std::string>> env;
  double sim_speed = 13.9;
  bool use_existing_db = false;  // reuse db_path() of a previous TestServer
  std::string db_path;           // with use_existing_db
  std::string platform;          // a platform folder other than platform_dir()
  int port = 0;                  // the port to listen on; 0: a free one
  // The server's open-file limits (soft, hard), set before it starts; the
  // test process's own when unset.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> open_files;
};

// What a suite asks of a server, whichever kind runs it.
class Server {
 public:
  virtual ~Server() = default;
  const std::string& db_path() const { return db_path_; }
  // Ends the server; its database file stays for a next one.
  virtual void stop() = 0;

  // One request (on a fresh connection, for the real binary). token empty:
  // no Authorization header.
  virtual Response get(const std::string& path, const std::string& token = "") = 0;
  virtual Response post(const std::string& path, const std::string& body, const std::string& token = "") = 0;
  Response post(const std::string& path, const boost::json::value& body, const std::string& token = "");
  Response post(const std::string& path, const char* body, const std::string& token = "") {
    return post(path, std::string(body), token);
  }

  // An account of the role ("rider" or "driver") with the password
  // "password123", and its token.
  virtual std::string signup(const std::string& role, const std::string& email,
                             const std::string& name = "Test User");
  // A token of the seeded administrator.
  virtual std::string admin_token();

 protected:
  std::string db_path_;
};

class TestServer : public Server {
 public:
  explicit TestServer(ServerOptions opts = {});
  ~TestServer() override;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  const std::string& startup_line() const { return startup_line_; }
  // What the server has written to standard error so far.
  std::string stderr_text() const;
  // Ends the server and waits until its port no longer takes connections.
  void stop() override;
  // Sends a signal to the server (SIGTERM, SIGHUP, ...).
  void signal(int sig);
  // Waits at most `bound` for the server to end by itself: its exit status
  // (128 + the signal when a signal ended it), or nothing while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds bound);

  using Server::post;
  Response get(const std::string& path, const std::string& token = "") override;
  Response post(const std::string& path, const std::string& body, const std::string& token = "") override;
  // Raw bytes on a fresh connection; reads until the server closes or one
  // answer is complete (when one_answer is true).
  std::string raw(const std::string& bytes, bool one_answer = true);

 private:
  void kill_child();

  int port_ = 0;
  int pid_ = 0;
  std::string dir_;
  std::string startup_line_;
};

// Requests to whatever listens on a port of 127.0.0.1 (a proxy in front of
// servers, a metrics address), each on a fresh connection, as TestServer
// sends them. logged: its answers go to the answer log (CORVANTIS_ANSWER_LOG),
// which holds only answers of the platform's routes.
class PortClient : public Server {
 public:
  explicit PortClient(int port, bool logged = true) : port_(port), logged_(logged) {}
  int port() const { return port_; }
  void stop() override {}
  using Server::post;
  Response get(const std::string& path, const std::string& token = "") override;
  Response post(const std::string& path, const std::string& body, const std::string& token = "") override;

 private:
  int port_;
  bool logged_;
};

// The answer in raw bytes, split into status, headers and body.
Response parse_response(const std::string& raw);
// A port of 127.0.0.1 that is free now and that this process has not given before.
int free_port();
// The bytes of one request that closes its connection (token empty: none).
std::string request_bytes(const std::string& method, const std::string& path, const std::string& body,
                          const std::string& token);
// A temporary directory of its own.
std::string make_temp_dir();
// A file's bytes; empty when it is missing (a program that never wrote it).
std::string file_text(const std::string& path);

// The folder with corvantis-server, static/ and data/ (env CORVANTIS_PLATFORM,
// or the build's platform folder).
std::string platform_dir();

// A path as the server under test prints it: unchanged, or in the Windows
// form (Z:\...) when the server is the Windows program run under Wine.
std::string server_path_form(const std::string& path);

// Starts the server with the given environment and waits for it to end;
// gives (exit status, stdout, stderr). For start-up failure tests.
struct RunResult {
  int exit_code = 0;
  std::string out;
  std::string err;
};
RunResult run_to_exit(const std::map<std::string, std::optional<std::string>>& env,
                      int timeout_ms = 10000, const std::string& platform = "",
                      const std::vector<std::string>& args = {});

// A private copy of the platform folder (program, static/, data/) in a new
// temporary directory, for tests that change or remove its files. The caller
// removes it.
std::string copy_platform();

// A private copy of the platform folder, removed when it goes out of scope.
struct PlatformCopy {
  PlatformCopy() : dir(copy_platform()) {}
  ~PlatformCopy();
  PlatformCopy(const PlatformCopy&) = delete;
  PlatformCopy& operator=(const PlatformCopy&) = delete;
  const std::string dir;
};

}  // namespace cv::test
