// The access log: one JSON line per answered request, written by a thread of
// its own so that the I/O threads never wait for the disk. A line holds the
// time the request's header was read (UTC, microseconds), the method, the
// route pattern (null when no route matched), the path (without the query;
// a route whose last segment is a token, such as a share link, by its pattern),
// the status, the bytes sent (head and body), the duration in microseconds
// and, for a signed-in caller, the account's id. Never a token, a body, a
// query, a password or an e-mail.
//
//   {"time":"2026-12-13T19:00:00.123456Z","method":"GET","route":"/api/trip/{id}",
//    "path":"/api/trip/7","status":200,"bytes":412,"duration_us":380,"account":12}
//
// Lines are written in batches at least every 50 ms, each batch in the order
// of the requests' times. They wait in queues of at most MAX_QUEUED lines in
// all, one queue per lane (an I/O thread's number, modulo LANES) so that the
// I/O threads never wait for each other; beyond that (a disk that does not
// keep up) lines are dropped and counted rather than slowing the server.
// reopen() makes the writer close and open the file again before its next
// line, so that a renamed (rotated) log is left for good.
#pragma once

#include "metrics/metrics.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cv::http {

struct AccessEntry {
  std::chrono::system_clock::time_point at;
  std::string_view method;  // GET or POST
  std::string_view route;   // the route pattern; empty: none matched
  std::string path;
  int status = 0;
  std::uint64_t bytes = 0;
  std::chrono::nanoseconds took{};
  std::int64_t account = 0;  // 0: not signed in
};

// Appends the entry's line, without the line feed. Control characters of the path
// are escaped and its ill-formed UTF-8 written as U+FFFD, so every line is
// valid JSON in UTF-8 whatever a client sent.
void append_access_line(std::string& out, const AccessEntry& e);

class AccessLog {
 public:
  static constexpr std::size_t MAX_QUEUED = 100'000;
  static constexpr std::size_t LANES = 4;

  // target: a file (created, or appended to) or "-" for standard output.
  // Throws std::runtime_error with a message when the file cannot be opened.
  explicit AccessLog(std::string target);
  // Writes what is queued, then ends the writer.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Queues a line in the caller's lane; never waits for the disk. `route`
  // must stay valid for the life of the log (a route table's pattern), the
  // rest is copied.
  void record(std::size_t lane, AccessEntry e);
  // The file is opened again before the next line is written (safe from any
  // thread); on failure the old file stays in use and stderr says so.
  void reopen();
  std::uint64_t dropped() const { return dropped_.value(); }

 private:
  void write_loop();
  bool open_file(std::ofstream& into);

  const std::string target_;
  std::ofstream file_;  // unused for standard output; touched by the writer only (after construction)
  struct alignas(64) Lane {
    std::mutex mu;
    std::vector<AccessEntry> queued;  // under mu
  };
  // Moves every lane's lines into batch; true when there were none.
  bool take_queued(std::vector<AccessEntry>& batch);

  std::array<Lane, LANES> lanes_;
  std::mutex mu_;  // the writer's wake-up and orders
  std::condition_variable wake_;
  bool full_ = false;    // under mu_: a lane holds a large batch
  bool reopen_ = false;  // under mu_
  bool ending_ = false;  // under mu_
  metrics::Counter dropped_;
  std::thread writer_;  // last: started when the rest is ready
};

}  // namespace cv::http
