#include "http/server.h"

#include "http/connection.h"
#include "platform/platform.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <stdexcept>
#include <thread>

namespace cv::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Connection threads are joined once they end, never detached: with the
// Windows build's thread library a thread detached while it is still
// starting may begin with a null argument (a crash) or never serve its
// connection (a client left waiting).
struct Listener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::mutex mu;                                       // guards the two below
  std::unordered_map<std::thread::id, std::thread> running;
  std::vector<std::thread::id> finished;               // ended, not yet joined

  void join_finished() {
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> hold(mu);
      std::erase_if(finished, [&](std::thread::id id) {
        auto it = running.find(id);
        if (it == running.end()) return false;  // not registered yet: next time
        done.push_back(std::move(it->second));
        running.erase(it);
        return true;
      });
    }
    for (auto& t : done) t.join();
  }

  void start(tcp::socket sock) {
    std::lock_guard<std::mutex> hold(mu);
    std::thread t([this, s = std::move(sock)]() mutable {
      serve_connection(std::move(s));
      std::lock_guard<std::mutex> hold(mu);
      finished.push_back(std::this_thread::get_id());
    });
    auto id = t.get_id();
    running.emplace(id, std::move(t));
  }
};

Listener::Listener(int port) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  auto& a = impl_->acceptor;
  tcp::endpoint ep(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
  a.open(ep.protocol(), ec);
  if (!ec && platform::REUSE_LISTEN_ADDRESS) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " + ec.message());
}

Listener::~Listener() = default;

void Listener::serve() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket sock(impl_->io);
    impl_->acceptor.accept(sock, ec);
    if (ec) {
      // Out of descriptors or a transient network error: breathe, go on.
      std::cerr << "accept failed: " << ec.message() << std::endl;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    impl_->join_finished();
    try {
      impl_->start(std::move(sock));
    } catch (const std::system_error& e) {
      std::cerr << "cannot start a connection thread: " << e.what() << std::endl;
    }
  }
}

}  // namespace cv::http
