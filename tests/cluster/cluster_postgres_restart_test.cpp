// PostgreSQL stopped and started again while writes arrive through every
// door: meanwhile each answer is a clean error envelope, no server ends or
// hangs; afterwards every door answers again, and no acknowledged write is
// lost.
#include "cluster/cluster_fixture.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {
namespace {

namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

// Messages sent through the given ports with several requests in flight at
// once, each on a connection of its own that the answer closes. Every answer
// is judged: 201 is an acknowledged write; 500 or 503 with the platform's
// error envelope is a clean refusal; anything else, a connection closed
// without an answer or none within 30 s (a hang) is a fault.
class MessageLoad {
 public:
  MessageLoad(std::vector<int> ports, std::string token, std::int64_t to, std::size_t in_flight)
      : ports_(std::move(ports)), token_(std::move(token)), to_(to), slots_(in_flight) {}
  ~MessageLoad() {
    for (Slot& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
  }
  MessageLoad(const MessageLoad&) = delete;
  MessageLoad& operator=(const MessageLoad&) = delete;

  // One round: opens requests in the free slots (unless finishing), then
  // reads what has arrived, waiting at most 100 ms for it.
  void step(bool open_more = true) {
    if (open_more)
      for (Slot& s : slots_)
        if (s.fd < 0) send(s);
    std::vector<pollfd> waiting;
    for (Slot& s : slots_)
      if (s.fd >= 0) waiting.push_back({s.fd, POLLIN, 0});
    if (waiting.empty()) return;
    ::poll(waiting.data(), waiting.size(), 100);
    for (Slot& s : slots_) {
      if (s.fd < 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        s.in.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        judge(s);
      } else if (Clock::now() - s.sent > std::chrono::seconds(30)) {
        faults.push_back(s.body + ": no answer within 30 s");
        close(s);
      }
    }
  }
  // Reads the answers still due, opening no more.
  void finish() {
    while (in_flight() > 0) step(false);
  }
  std::size_t answered() const { return acknowledged.size() + faults.size() + static_cast<std::size_t>(refused); }
  std::size_t in_flight() const {
    std::size_t n = 0;
    for (const Slot& s : slots_) n += s.fd >= 0;
    return n;
  }

  std::vector<std::string> acknowledged;  // bodies of the messages answered 201
  std::vector<std::string> faults;
  int refused = 0;  // clean error envelopes

 private:
  struct Slot {
    int fd = -1;
    std::string body, in;
    Clock::time_point sent;
  };

  void send(Slot& s) {
    const int port = ports_[sent_ % ports_.size()];
    s.body = "load " + std::to_string(sent_++);
    s.in.clear();
    s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string req = request_bytes(
        "POST", "/api/messages", bj::serialize(bj::value(bj::object{{"to", to_}, {"body", s.body}})), token_);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(s.fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      faults.push_back(s.body + ": port " + std::to_string(port) + " refused the request");
      close(s);
      return;
    }
    s.sent = Clock::now();
  }

  void judge(Slot& s) {
    std::string what;
    try {
      const Response r = parse_response(s.in);
      const bj::value v = r.json();
      if (r.status == 201 && v.at("stored") == true) {
        acknowledged.push_back(s.body);
      } else if ((r.status == 500 || r.status == 503) && v.at("error") == "SERVER") {
        ++refused;
      } else {
        what = std::to_string(r.status) + " " + r.body;
      }
    } catch (const std::exception& e) {
      what = std::string("not a whole JSON answer (") + e.what() + "): '" + s.in + "'";
    }
    if (!what.empty()) faults.push_back(s.body + ": " + what);
    close(s);
  }

  void close(Slot& s) {
    ::close(s.fd);
    s.fd = -1;
  }

  std::vector<int> ports_;
  std::string token_;
  std::int64_t to_;
  std::vector<Slot> slots_;
  std::size_t sent_ = 0;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(Cluster, PostgresRestartUnderLoad) {
  const std::string rider = haproxy().signup("rider", "load@cluster.test");
  const std::string driver = haproxy().signup("driver", "sink@cluster.test");
  const std::int64_t to = haproxy().get("/api/me", driver).json().at("id").as_int64();
  std::vector<int> ports;
  for (int d = 0; d < doors(); ++d) ports.push_back(door_port(d));
  MessageLoad load(ports, rider, to, 6);

  // Writes under way while PostgreSQL stops, and more once it is down.
  for (std::size_t i = 0; i < 2 * ports.size(); ++i) load.step();
  {
    Script down = postgres_script("down");
    while (down.running()) load.step();
    ASSERT_EQ(down.wait(), 0) << "PostgreSQL did not stop";
  }
  const int refused_before = load.refused;
  const std::size_t answered_before = load.answered();
  while (load.refused < refused_before + 3 * doors() && load.answered() < answered_before + 100 &&
         load.faults.empty())
    load.step();

  // Writes under way while it starts again; then every door takes one within a bound.
  {
    Script up = postgres_script("up");
    while (up.running()) load.step();
    ASSERT_EQ(up.wait(), 0) << "PostgreSQL did not start again";
  }
  load.finish();
  for (int d = 0; d < doors(); ++d) {
    SCOPED_TRACE(door_name(d));
    const std::string body = "after the restart " + std::to_string(d);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      status = door(d).post("/api/messages", bj::value(bj::object{{"to", to}, {"body", body}}), rider).status;
      if (status == 201) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status, 201) << "no write through this door within 60 s of the restart";
    load.acknowledged.push_back(body);
  }

  RecordProperty("acknowledged", static_cast<int>(load.acknowledged.size()));
  RecordProperty("refused", load.refused);
  EXPECT_TRUE(load.faults.empty()) << joined(load.faults);
  EXPECT_GE(load.refused, 3 * doors());
  for (int i = 0; i + 1 < doors(); ++i)
    EXPECT_FALSE(process(i).wait_exit(std::chrono::milliseconds(0)).has_value()) << door_name(i) << " ended";
  std::set<std::string> stored;
  for (const auto& row : db()->rows("SELECT body FROM messages")) stored.insert(row.at(0).value_or(""));
  for (const std::string& body : load.acknowledged) EXPECT_TRUE(stored.count(body)) << "lost: " << body;
}

}  // namespace
}  // namespace cv::test
