// Moves a piece of a connection's work onto the worker pool: the calling
// coroutine waits (its I/O thread serves other connections meanwhile) and
// resumes on its own executor with the result.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace cv::http {

// fn must stay alive until the result is back (a local of the caller does).
template <class Result, class Fn>
boost::asio::awaitable<Result> on_workers(boost::asio::thread_pool& workers, Fn& fn) {
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [&workers, &fn](auto resume) {
        asio::post(workers, [&fn, resume = std::move(resume)]() mutable {
          Result r = fn();
          auto home = asio::get_associated_executor(resume);
          asio::post(home, [resume = std::move(resume), r = std::move(r)]() mutable { std::move(resume)(std::move(r)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace cv::http
