// One client connection, served by a coroutine on one I/O thread: reads
// requests (HTTP/1.1 persistent connections, pipelining included), answers
// each in order, and closes on the client's wish, on a refusal, or when a
// stage of a request runs out of time (see limits.h).
#pragma once

#include "http/access_log.h"
#include "http/buffer_budget.h"
#include "http/deadline_sweeper.h"
#include "http/frame_metrics.h"
#include "http/limits.h"
#include "http/routes.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>

namespace cv::http {

// What every connection shares.
struct ConnectionShared {
  const Limits& limits;
  BufferBudget& budget;
  boost::asio::thread_pool& workers;  // runs the requests that may wait or compute long
  boost::asio::thread_pool& hashers;  // runs the requests that hash a password
  const Routing& routing;             // what answers the requests
  FrameMetrics& metrics;              // connections, refusals, requests by route
  AccessLog* access_log;              // a line per answered request, when set
  // Set when the server stops: a connection ends after the answer under way
  // instead of reading another request.
  const std::atomic<bool>& stopping;
};

// Serves the socket until the connection ends. Runs on the socket's I/O
// thread, whose sweeper watches the connection's deadlines and whose number
// (`lane`) picks the counters and the access log queue it writes to.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket sock, ConnectionShared& shared,
                                              DeadlineSweeper& sweeper, std::size_t lane);

}  // namespace cv::http
