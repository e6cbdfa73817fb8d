/*
 * Starts the server program as a child process and talks HTTP to it over loopback sockets. The
 * constructor forks the program with its database, port and options in the environment and waits
 * for its first stdout line as the sign it is ready, retrying up to three times on a listen or
 * launcher failure. stop kills it and waits for the port to close; the destructor fails the test
 * on sanitizer reports in its stderr. run_to_exit runs the program once to its end.
 */
#include "support/test_server.h"

#include "support/answer_log.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace cv::test {
namespace {

namespace fs = std::filesystem;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// True once nothing listens on the port any more.
bool port_closed(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Any failed connect counts as closed, not only a refusal.
  bool refused = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(s);
  return refused;
}

}  // namespace

// A port that is free now and that no earlier server of this test process
// was given: a stopped server's listening socket may outlive the process for
// a moment (under Wine the wineserver holds it until it notices the death),
// and a connection queued on it would never be answered.
int free_port() {
  static std::mutex mu;
  static std::set<int> given;
  std::lock_guard<std::mutex> hold(mu);
  for (;;) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(s);
    // A port already given in this process is skipped and the loop asks again, so no two servers
    // of one process get the same port.
    if (given.insert(port).second) return port;
  }
}

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvantis-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// The command that runs the server: an optional wrapper (such as wine) and
// the program in the platform folder.
std::vector<std::string> server_command(const std::string& platform) {
  std::vector<std::string> cmd;
  std::string wrapper = env_or("CORVANTIS_SERVER_WRAPPER", "");
  std::istringstream words(wrapper);
  // The wrapper is split on whitespace into separate arguments, so it can carry its own options
  // but no quoted spaces.
  for (std::string w; words >> w;) cmd.push_back(w);
  cmd.push_back((platform.empty() ? platform_dir() : platform) + "/" +
                env_or("CORVANTIS_SERVER_NAME", "corvantis-server"));
  return cmd;
}

struct Child {
  int pid;
  int out_fd;
};

Child spawn(const std::map<std::string, std::optional<std::string>>& env, const std::string& err_path,
            const std::string& platform,
            const std::optional<std::pair<std::uint64_t, std::uint64_t>>& open_files = std::nullopt,
            const std::vector<std::string>& args = {}) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  auto cmd = server_command(platform);
  cmd.insert(cmd.end(), args.begin(), args.end());
  int pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    // stderr goes to a file, truncated on each start, so a retry's log holds only that attempt.
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    for (const auto& [k, v] : env) {
      // A nullopt value removes the variable from the inherited environment rather than setting it
      // empty.
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    if (open_files) {
      rlimit l{static_cast<rlim_t>(open_files->first), static_cast<rlim_t>(open_files->second)};
      // Exit code 126 for a limit that cannot be set and 127 for a program that cannot be run tell
      // the two failures apart.
      if (::setrlimit(RLIMIT_NOFILE, &l) != 0) ::_exit(126);
    }
    std::vector<char*> argv;
    for (auto& c : cmd) argv.push_back(c.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // The parent closes its write end, so a read returns end of file once the child and anything it
  // started have closed theirs.
  return {pid, pipefd[0]};
}

int connect_to(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    throw std::runtime_error("cannot connect to the server");
  }
  // A 30-second receive timeout ends a read from a silent server instead of blocking the test
  // forever.
  timeval tv{30, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

void send_all(int s, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Length of the first complete answer in buf, or 0 when it is not complete.
std::size_t complete_answer(const std::string& buf) {
  auto end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::string head = buf.substr(0, end);
  std::size_t len = 0;
  std::istringstream lines(head);
  for (std::string line; std::getline(lines, line);) {
    // A head ending at 40 with Content-Length: 5 is complete once buf holds 49 bytes, and 49 is
    // returned; without the header the length is 0 and the blank line ends the answer.
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) len = std::stoul(line.substr(15));
  }
  return buf.size() >= end + 4 + len ? end + 4 + len : 0;
}

// Sends the bytes on a fresh connection to the port; reads until the server
// closes or one answer is complete (when one_answer is true).
std::string exchange(int port, const std::string& bytes, bool one_answer) {
  int s = connect_to(port);
  send_all(s, bytes);
  std::string buf;
  char tmp[65536];
  for (;;) {
    // With one_answer the read stops as soon as an answer is whole, without waiting for the server
    // to close.
    if (one_answer && complete_answer(buf)) break;
    ssize_t n = ::recv(s, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
  ::close(s);
  return buf;
}

}  // namespace

Response parse_response(const std::string& raw) {
  Response r;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no complete answer: '" + raw + "'");
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // "HTTP/1.1 200 OK"
  auto sp1 = line.find(' ');
  auto sp2 = line.find(' ', sp1 + 1);
  // For HTTP/1.1 200 OK, sp1 is 8 and sp2 is 12, so substr(9, 3) gives 200 and the reason is OK;
  // with no reason sp2 is npos and reason stays empty.
  r.status = std::stoi(line.substr(sp1 + 1, sp2 - sp1 - 1));
  r.reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  // The body is everything after the first blank line, with no Content-Length check.
  r.body = raw.substr(end + 4);
  return r;
}

std::string request_bytes(const std::string& method, const std::string& path, const std::string& body,
                          const std::string& token) {
  // Only non-GET requests get a body, Content-Type and Content-Length; every request asks the
  // server to close the connection after answering.
  const bool with_body = method != "GET";
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  if (with_body) req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  if (with_body) req += body;
  return req;
}

boost::json::value Response::json() const { return boost::json::parse(body); }

std::string Response::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

std::string server_path_form(const std::string& path) {
  std::string name = env_or("CORVANTIS_SERVER_NAME", "corvantis-server");
  // Only a program name ending in .exe switches to the Windows form: /tmp/x/test.db becomes
  // Z:\tmp\x\test.db; otherwise the path is returned unchanged.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0) return path;
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string platform_dir() {
#ifdef CORVANTIS_PLATFORM_DIR
  // CORVANTIS_PLATFORM wins over the folder set at build time.
  return env_or("CORVANTIS_PLATFORM", CORVANTIS_PLATFORM_DIR);
#else
  return env_or("CORVANTIS_PLATFORM", "build/release/platform");
#endif
}

TestServer::TestServer(ServerOptions opts) {
  dir_ = make_temp_dir();
  db_path_ = opts.use_existing_db ? opts.db_path : dir_ + "/test.db";
  // The start timeout in seconds; atoi gives 0 for text that is not a number, which leaves no time
  // to wait.
  int timeout_s = std::atoi(env_or("CORVANTIS_TEST_START_TIMEOUT", "20").c_str());
  std::string last_err;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A fixed port from the options is reused on every attempt; otherwise each attempt gets a new
    // one.
    port_ = opts.port ? opts.port : free_port();
    std::map<std::string, std::optional<std::string>> env;
    env["CORVANTIS_DB"] = db_path_;
    env["CORVANTIS_PORT"] = std::to_string(port_);
    std::ostringstream speed;
    speed << opts.sim_speed;
    env["CORVANTIS_SIM_SPEED"] = speed.str();
    // Entries from opts.env override the three defaults above, and a nullopt entry unsets the
    // variable in the child.
    for (const auto& [k, v] : opts.env) env[k] = v;
    std::string err_path = dir_ + "/stderr.log";
    Child c = spawn(env, err_path, opts.platform, opts.open_files);
    pid_ = c.pid;
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool exited = false;
    // The first newline on stdout marks the server ready; until then the pipe is polled in 100 ms
    // steps up to the deadline.
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{c.out_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[512];
        ssize_t n = ::read(c.out_fd, buf, sizeof buf);
        // End of file or a read error means the child closed stdout, taken as its exit before it
        // was ready.
        if (n <= 0) {
          exited = true;
          break;
        }
        out.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(c.out_fd);
    if (!exited && out.find('\n') != std::string::npos) {
      startup_line_ = out.substr(0, out.find('\n'));
      return;
    }
    kill_child();
    last_err = file_text(err_path);
    // A port taken between free_port() and the bind: another port. Under
    // Wine, a launcher that lost its wineserver before the program ran
    // ("wine client error"): the program never ran, so it is started again,
    // and the test's output says so.
    if (last_err.find("wine client error") != std::string::npos) {
      std::fprintf(stderr, "note: the Wine launcher failed before the server ran, starting it again: %s\n",
                   last_err.c_str());
      continue;
    }
    // Only an error mentioning listen, such as a port taken in the meantime, gets another attempt;
    // anything else throws at once with the child's stderr.
    if (last_err.find("listen") == std::string::npos) throw std::runtime_error("server did not start: " + last_err);
  }
  throw std::runtime_error("server did not start in 3 attempts: " + last_err);
}

TestServer::~TestServer() {
  stop();
  // Sanitizer reports of the server process fail the test that ran it.
  std::string err = file_text(dir_ + "/stderr.log");
  // Any of these marks in the child's stderr fails the test once, with the whole log.
  for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "runtime error:"}) {
    if (err.find(mark) != std::string::npos) {
      ADD_FAILURE() << "the server reported:\n" << err;
      break;
    }
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string TestServer::stderr_text() const { return file_text(dir_ + "/stderr.log"); }

void TestServer::kill_child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
    pid_ = 0;
  }
}

void TestServer::stop() {
  if (pid_ > 0) {
    kill_child();
    // The process is gone; wait until its listening socket is too, so the
    // next server starts on a quiet system.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polled every 20 ms for up to 30 seconds; a port still open after that is left as it is.
    while (!port_closed(port_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TestServer::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> TestServer::wait_exit(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = 0;
      // A signal death maps to 128 plus its number, e.g. SIGTERM (15) gives 143.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string TestServer::raw(const std::string& bytes, bool one_answer) { return exchange(port_, bytes, one_answer); }

Response TestServer::get(const std::string& path, const std::string& token) {
  Response r = parse_response(raw(request_bytes("GET", path, "", token)));
  log_answer("GET", path, r);
  return r;
}

Response TestServer::post(const std::string& path, const std::string& body, const std::string& token) {
  Response r = parse_response(raw(request_bytes("POST", path, body, token)));
  log_answer("POST", path, r);
  return r;
}

Response PortClient::get(const std::string& path, const std::string& token) {
  // Each request opens its own connection and reads exactly one answer; logged_ chooses whether it
  // enters the answer log.
  Response r = parse_response(exchange(port_, request_bytes("GET", path, "", token), true));
  if (logged_) log_answer("GET", path, r);
  return r;
}

Response PortClient::post(const std::string& path, const std::string& body, const std::string& token) {
  Response r = parse_response(exchange(port_, request_bytes("POST", path, body, token), true));
  if (logged_) log_answer("POST", path, r);
  return r;
}

Response Server::post(const std::string& path, const boost::json::value& body, const std::string& token) {
  return post(path, boost::json::serialize(body), token);
}

std::string Server::signup(const std::string& role, const std::string& email, const std::string& name) {
  boost::json::object b{{"role", role}, {"email", email}, {"password", "password123"}, {"name", name}};
  Response r = post("/api/register", boost::json::value(b));
  // Registration must answer 201 with a token; any other status throws with the body.
  if (r.status != 201) throw std::runtime_error("signup failed: " + r.body);
  return std::string(r.json().at("token").as_string());
}

std::string Server::admin_token() {
  boost::json::object b{{"email", "admin@corvantis.local"}, {"password", "ResetNow!7381"}};
  Response r = post("/api/login", boost::json::value(b));
  if (r.status != 200) throw std::runtime_error("admin login failed: " + r.body);
  return std::string(r.json().at("token").as_string());
}

std::string copy_platform() {
  std::string dir = make_temp_dir();
  // The copy lives in a new temporary directory, so a test may change data or pages without
  // touching the shared platform folder.
  fs::copy(platform_dir(), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return dir;
}

PlatformCopy::~PlatformCopy() {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

RunResult run_to_exit(const std::map<std::string, std::optional<std::string>>& env, int timeout_ms,
                      const std::string& platform, const std::vector<std::string>& args) {
  std::string dir = make_temp_dir();
  std::string err_path = dir + "/stderr.log";
  Child c = spawn(env, err_path, platform, std::nullopt, args);
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  bool done = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{c.out_fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[512];
      ssize_t n = ::read(c.out_fd, buf, sizeof buf);
      if (n > 0) r.out.append(buf, static_cast<std::size_t>(n));
    }
    // The exit is checked after each poll of up to 50 ms, so a program that never writes is still
    // noticed within that step.
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
      done = true;
      break;
    }
  }
  if (!done) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, &status, 0);
    // A program still running at the deadline is killed and reported as -1, not by its signal.
    r.exit_code = -1;
  } else {
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // What the program wrote before it ended may still wait in the pipe: the
  // loop above stops as soon as the program has ended, whatever it has read.
  for (;;) {
    pollfd p{c.out_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(c.out_fd, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(c.out_fd);
  // stderr is read from its file before the directory is removed.
  r.err = file_text(err_path);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r;
}

}  // namespace cv::test
