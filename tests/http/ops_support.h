// What the operations suites share: a free port for a second listener, a
// private Prometheus, reads of a server's database file, and keep-alive
// request loops that tell complete answers from cut ones.
#pragma once

#include "http/hostile_support.h"
#include "support/test_server.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cv::test {

// A loopback port that nothing listens on now.
inline int free_local_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A database file opened read-only, for the checks after a server ended.
class DbFile {
 public:
  explicit DbFile(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path);
  }
  ~DbFile() { sqlite3_close(db_); }
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;
  // The first column of the first row as text ("" when there is none).
  std::string text(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("bad query: ") + sqlite3_errmsg(db_));
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  std::int64_t integer(const std::string& sql) const { return std::stoll(text(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

// One request on a keep-alive connection and how its answer came.
enum class Outcome { Complete, NoAnswer, Cut };
struct Exchange {
  Outcome outcome = Outcome::NoAnswer;
  int status = 0;
  std::string body;
};

// Sends one request on `peer` and reads its whole answer: Complete, NoAnswer
// when the connection ended before any byte of it, Cut when it ended inside
// the answer (a fault).
inline Exchange round_trip(Peer& peer, const std::string& request) {
  peer.received.clear();
  peer.send(request);
  peer.read_until([](const std::string& got) { return has_answers(got, 1); });
  Exchange e;
  auto st = statuses(peer.received);
  if (!st.empty()) {
    e.outcome = Outcome::Complete;
    e.status = st.front();
    e.body = peer.received.substr(peer.received.find("\r\n\r\n") + 4);
  } else {
    e.outcome = peer.received.empty() ? Outcome::NoAnswer : Outcome::Cut;
  }
  return e;
}

// The "id" of a 201 answer's body, -1 when it has none.
inline std::int64_t created_id(const std::string& body) {
  auto at = body.find("\"id\": ");
  return at == std::string::npos ? -1 : std::stoll(body.substr(at + 6));
}

// A request's bytes for a keep-alive connection.
inline std::string request_text(const std::string& method, const std::string& path, const std::string& token = "",
                                const std::string& body = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
  if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

}  // namespace cv::test
