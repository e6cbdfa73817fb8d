/*
 * Runs corvantis-city as a child process for the tests and reads back what it left behind.
 * run_city forks and sends the child's standard output and error to files in a fresh temporary
 * folder. It then checks every 50 ms whether the child has ended, samples its thread count, and
 * tests the deadline and the interrupt condition. Once the child is gone it reads both files back
 * and removes the folder. The store helpers open the database file read-only through SQLite, run
 * one query each and hand every result row to a callback.
 */
#include "city/city_process.h"

#include "support/test_server.h"

#include <boost/json.hpp>
#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace cv::test {
namespace {

// Runs sql on a connection of its own and calls fn once per result row. A failure to open or
// prepare closes the connection first, then throws with the message.
template <class Fn>
void each_row(const std::string& db_path, const std::string& sql, Fn fn) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + db_path);
  }
  // If the server is writing the same file, this waits up to 10 s for its lock instead of failing
  // at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string e = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(e);
  }
  while (sqlite3_step(st) == SQLITE_ROW) fn(st);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// The "Threads:" line of /proc/<pid>/status; 0 once the process has gone.
int thread_count(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

}  // namespace

CityRun run_city(const std::vector<std::string>& args, std::chrono::seconds limit,
                 const std::function<bool()>& interrupt_when) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the trailing XXXXXX in place, so dir then names the folder it created.
  std::string dir = (fs::temp_directory_path() / "city-run-XXXXXX").string();
  if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
  const std::string out_path = dir + "/out", err_path = dir + "/err";
  const std::string program = platform_dir() + "/corvantis-city";
  const int pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, stdout and stderr are pointed at the two files before execv. _exit(127) runs
  // only if execv returns, and the parent then sees exit code 127.
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool interrupted = false;
  int status = 0;
  int peak_threads = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs. Once it returns the pid, status
  // holds how the child ended.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    peak_threads = std::max(peak_threads, thread_count(pid));
    // Past the deadline the child is killed and reaped, which gives exit code 128+9=137.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    // interrupted makes SIGINT go out once; interrupt_when is not asked again after it has held.
    if (interrupt_when && !interrupted && interrupt_when()) {
      interrupted = true;
      ::kill(pid, SIGINT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  CityRun r;
  // A death by signal maps to 128 plus the signal number, as a shell reports it. For example, an
  // unhandled SIGINT gives 130.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = file_text(out_path);
  r.err = file_text(err_path);
  r.peak_threads = peak_threads;
  fs::remove_all(dir);
  return r;
}

boost::json::object read_json(const std::string& path) { return boost::json::parse(file_text(path)).as_object(); }

std::map<std::string, long> trips_by_status(const std::string& db_path) {
  std::map<std::string, long> out;
  each_row(db_path, "SELECT status, COUNT(*) FROM trips GROUP BY status", [&](sqlite3_stmt* st) {
    // There is one entry per status present in trips; a status with no trips is absent from the
    // map rather than 0.
    out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = sqlite3_column_int64(st, 1);
  });
  return out;
}

long count_rows(const std::string& db_path, const std::string& table) {
  long n = 0;
  // table is pasted into the SQL, so a caller may add a clause such as "audit WHERE action='x'".
  // The single result row sets n.
  each_row(db_path, "SELECT COUNT(*) FROM " + table, [&](sqlite3_stmt* st) { n = sqlite3_column_int64(st, 0); });
  return n;
}

}  // namespace cv::test
