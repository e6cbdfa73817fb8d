// Answers sent by the platform layer arrive byte for byte over a real loopback
// connection: the head, the kept bytes (from their in-memory file when large)
// and the tail, whatever the socket's buffer size, resumed where a full
// non-blocking socket left off.
#include "platform/platform.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <thread>

namespace cv::platform {
namespace {

using boost::asio::ip::tcp;

struct Connection {
  boost::asio::io_context io;
  tcp::socket client{io};
  tcp::socket server{io};
  Connection() {
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  SocketHandle handle() { return static_cast<SocketHandle>(server.native_handle()); }
};

// A whole answer through send_answer_some, waiting for room whenever the
// socket is full; counts those waits.
std::error_code send_whole(SocketHandle sock, std::string_view before, const KeptBytes* kept,
                           std::string_view after, int& waits) {
  std::size_t sent = 0;
  for (;;) {
    auto ec = send_answer_some(sock, before, kept, after, sent);
    if (ec != std::errc::operation_would_block) return ec;
    ++waits;
    pollfd p{static_cast<int>(sock), POLLOUT, 0};
    ::poll(&p, 1, -1);
  }
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(SendAnswer, EveryPartArrivesInOrder) {
  init_sockets();
  struct Case {
    const char* what;
    std::string before;
    std::size_t kept;  // 0: no kept bytes
    std::string after;
    int send_buffer;   // 0: the system's default
    bool non_blocking;
  };
  const Case cases[] = {
      {"head and body only", "HTTP/1.1 200 OK\r\n\r\n", 0, "{\"ok\": true}", 0, false},
      {"small kept bytes, copied", "HEAD ", 100, " TAIL", 0, false},
      {"large kept bytes with a tail", "HEAD ", 3 << 20, ", \"server_time\": 1.5}", 0, false},
      {"large kept bytes through a small buffer", "HEAD ", 1 << 20, " TAIL", 4096, false},
      {"nothing around the kept bytes", "", 200 * 1024, "", 0, false},
#ifndef _WIN32
      {"a socket that would block", "HEAD ", 2 << 20, " TAIL", 4096, true},
      {"copied bytes on a socket that would block", std::string(300 * 1024, 'h'), 100, std::string(300 * 1024, 't'),
       4096, true},
#endif
  };
  for (const auto& c : cases) {
    Connection conn;
    if (c.send_buffer) conn.server.set_option(tcp::socket::send_buffer_size(c.send_buffer));
    if (c.non_blocking) conn.server.non_blocking(true);
    KeptBytes kept(pattern(c.kept));
    std::string got;
    std::thread reader([&] {
      boost::system::error_code ec;
      boost::asio::read(conn.client, boost::asio::dynamic_buffer(got), ec);
    });
    int waits = 0;
    auto ec = send_whole(conn.handle(), c.before, c.kept ? &kept : nullptr, c.after, waits);
    conn.server.shutdown(tcp::socket::shutdown_send);
    reader.join();
    EXPECT_FALSE(ec) << c.what << ": " << ec.message();
    if (!c.non_blocking) {
      EXPECT_EQ(waits, 0) << c.what;
    }
    EXPECT_TRUE(got == c.before + (c.kept ? pattern(c.kept) : "") + c.after) << c.what;
  }
}

TEST(SendAnswer, LargeKeptBytesLiveInAFileOnLinux) {
  EXPECT_EQ(KeptBytes(pattern(100)).file(), -1);
#ifndef _WIN32
  EXPECT_GE(KeptBytes(pattern(64 * 1024)).file(), 0);
#endif
}

TEST(SendAnswer, APeerThatLeftIsAnErrorNotACrash) {
  init_sockets();  // sendfile has no flag against SIGPIPE: the process ignores it
  Connection conn;
  conn.client.close();
  KeptBytes kept(pattern(8 << 20));
  int waits = 0;
  auto ec = send_whole(conn.handle(), "HEAD ", &kept, " TAIL", waits);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace cv::platform
