#include "http/server.h"

#include "http/connection.h"
#include "platform/platform.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace cv::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Listener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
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
    try {
      std::thread(serve_connection, std::move(sock)).detach();
    } catch (const std::system_error& e) {
      std::cerr << "cannot start a connection thread: " << e.what() << std::endl;
    }
  }
}

}  // namespace cv::http
