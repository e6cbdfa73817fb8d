#include "http/server.h"

#include "http/buffer_budget.h"
#include "http/connection.h"
#include "http/deadline_sweeper.h"
#include "platform/platform.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace cv::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How long accepting pauses after a failure (out of descriptors, most
// likely): long enough not to spin, short enough that connections are taken
// again soon after descriptors free up.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};
// Failures of accept are reported once per episode: the first failure after
// a minute without one.
constexpr std::chrono::seconds QUIET_BETWEEN_EPISODES{60};

unsigned core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// Workers mostly wait for the store's write lock, one at a time, while the
// others read: a few per core keep a waiting write from delaying the reads
// queued behind it.
constexpr unsigned WORKERS_PER_CORE = 2;

// One I/O thread: its event loop, the sweeper of its connections and its
// number, which picks the lane its connections count in.
struct IoThread {
  IoThread(const Limits& limits, std::size_t number) : sweeper(io, limits.sweep_period()), number(number) {}
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
  DeadlineSweeper sweeper;
  const std::size_t number;
};

std::vector<std::unique_ptr<IoThread>> make_loops(const Limits& limits) {
  std::vector<std::unique_ptr<IoThread>> loops;
  for (unsigned i = 0; i < core_count(); ++i) loops.push_back(std::make_unique<IoThread>(limits, i));
  return loops;
}

}  // namespace

struct Listener::Impl {
  Impl(const Limits& l, Routing r, FrameMetrics& m, AccessLog* log)
      : limits(l), routing(std::move(r)), budget(l.buffered_bytes), workers(WORKERS_PER_CORE * core_count()),
        hashers(core_count()), shared{limits, budget, workers, hashers, routing, m, log, stopping},
        loops(make_loops(limits)) {}

  void accept();
  void accept_failed(const boost::system::error_code& ec);

  const Limits limits;
  const Routing routing;
  std::atomic<bool> stopping{false};      // the stop has begun: no more accepting or new requests
  std::atomic<bool> loops_ending{false};  // the I/O threads end at their next return from run()
  std::vector<std::thread> threads;       // one per I/O thread
  BufferBudget budget;
  asio::thread_pool workers;
  asio::thread_pool hashers;
  ConnectionShared shared;
  std::vector<std::unique_ptr<IoThread>> loops;
  tcp::acceptor acceptor{loops.front()->io};
  asio::steady_timer pause{loops.front()->io};
  std::size_t next = 0;  // the I/O thread of the next connection, in turn
  std::chrono::steady_clock::time_point last_failure{};
  bool failed_before = false;
};

void Listener::Impl::accept() {
  IoThread& loop = *loops[next];
  next = (next + 1) % loops.size();
  acceptor.async_accept(loop.io, [this, &loop](const boost::system::error_code& ec, tcp::socket sock) {
    if (stopping) return;
    if (ec) {
      accept_failed(ec);
      return;
    }
    asio::co_spawn(loop.io, serve_connection(std::move(sock), shared, loop.sweeper, loop.number), asio::detached);
    accept();
  });
}

// Out of descriptors (or another failure): live connections go on, new ones
// wait in the listen queue while accepting pauses.
void Listener::Impl::accept_failed(const boost::system::error_code& ec) {
  shared.metrics.refused(RefusalKind::AcceptFailed);
  auto now = std::chrono::steady_clock::now();
  if (!failed_before || now - last_failure >= QUIET_BETWEEN_EPISODES) {
    std::cerr << "accept failed: " << ec.message() << "; taking new connections again as soon as it succeeds"
              << " (reported once a minute at most)" << std::endl;
  }
  failed_before = true;
  last_failure = now;
  pause.expires_after(ACCEPT_PAUSE);
  pause.async_wait([this](const boost::system::error_code&) { accept(); });
}

Listener::Listener(int port, const Limits& limits, Routing routing, FrameMetrics& metrics, AccessLog* access_log)
    : impl_(std::make_unique<Impl>(limits, std::move(routing), metrics, access_log)) {
  boost::system::error_code ec;
  auto& a = impl_->acceptor;
  tcp::endpoint ep(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
  a.open(ep.protocol(), ec);
  if (!ec && platform::REUSE_LISTEN_ADDRESS) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " + ec.message());
}

Listener::~Listener() {
  if (!impl_->threads.empty()) stop(std::chrono::milliseconds(0));
}

void Listener::start() {
  impl_->accept();
  for (auto& loop : impl_->loops)
    impl_->threads.emplace_back([impl = impl_.get(), io = &loop->io] {
      while (!impl->loops_ending) io->run();
    });
}

std::int64_t Listener::open_connections() const { return impl_->shared.metrics.open_connections(); }

bool Listener::stop(std::chrono::milliseconds grace) {
  Impl& im = *impl_;
  const auto give_up = std::chrono::steady_clock::now() + grace;
  im.stopping = true;
  asio::post(im.loops.front()->io, [&im] {
    boost::system::error_code ec;
    im.acceptor.close(ec);
    im.pause.cancel();
  });
  for (auto& loop : im.loops) asio::post(loop->io, [l = loop.get()] { l->sweeper.stop_idle(); });
  // The connections end on their own threads as their answers leave.
  while (open_connections() > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool drained = open_connections() == 0;
  im.loops_ending = true;
  for (auto& loop : im.loops) loop->io.stop();
  for (auto& t : im.threads) t.join();
  im.threads.clear();
  if (drained) {
    im.workers.join();
    im.hashers.join();
  }
  return drained;
}

}  // namespace cv::http
