// Raw client connections for the hostile-traffic tests: many of them at once,
// partial requests, and waits for a condition under a generous deadline.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cv::test {

using namespace std::chrono_literals;

// Generous: a deadline only fails a test when something is really stuck.
inline constexpr auto PATIENCE = 60s;

// Whether the server under test is the Windows program (run under Wine).
inline bool server_is_windows() {
  const char* name = std::getenv("CORVANTIS_SERVER_NAME");
  return name && std::string_view(name).ends_with(".exe");
}

// Raises this test process's soft open-file limit to its hard limit; gives
// the hard limit.
inline std::uint64_t raise_own_open_files() {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = l.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &l);
  return l.rlim_max;
}

// Waits until cond() holds, looking again every few milliseconds; false when
// the deadline passed first.
inline bool eventually(const std::function<bool()>& cond, std::chrono::seconds deadline = PATIENCE) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One client connection on loopback; closed when destroyed.
class Peer {
 public:
  explicit Peer(int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed (out of descriptors?)");
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to the server");
    }
  }
  ~Peer() { close(); }
  Peer(Peer&& o) noexcept : received(std::move(o.received)), fd_(o.fd_), ended_(o.ended_) { o.fd_ = -1; }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the server has closed: what follows shows it
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Reads what has arrived, waiting up to `wait` for the first bytes; false
  // once the server has closed the connection (or reset it).
  bool pump(std::chrono::milliseconds wait) {
    if (ended_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      received.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    ended_ = true;
    return false;
  }
  // Reads until `done(received)` holds or the server closes; true when done
  // held within the deadline.
  bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::seconds deadline = PATIENCE) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done(received)) {
      if (std::chrono::steady_clock::now() > end || !pump(50ms)) return done(received);
    }
    return true;
  }
  // Reads until the server closes the connection; false when it is still
  // open at the deadline.
  bool read_to_close(std::chrono::seconds deadline = PATIENCE) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (pump(50ms)) {
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  }

  std::string received;

 private:
  int fd_ = -1;
  bool ended_ = false;
};

// The status codes of the complete answers in a byte stream, in order; each
// answer is framed by its Content-Length ("100 Continue" has no body).
inline std::vector<int> statuses(const std::string& stream) {
  std::vector<int> out;
  std::size_t at = 0;
  while (stream.compare(at, 9, "HTTP/1.1 ") == 0) {
    auto end = stream.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    std::string head = stream.substr(at, end - at);
    auto cl = head.find("\r\nContent-Length: ");
    std::size_t len = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 18));
    if (end + 4 + len > stream.size()) break;  // the body has not all arrived
    out.push_back(std::atoi(stream.c_str() + at + 9));
    at = end + 4 + len;
  }
  return out;
}

// Whether a byte stream holds n complete answers.
inline bool has_answers(const std::string& stream, std::size_t n) { return statuses(stream).size() >= n; }

}  // namespace cv::test
