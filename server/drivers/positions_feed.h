// The positions feed (GET /api/positions) and its encoded-answer cache.
//
// The feed is polled by every open app about once a second; with many online
// drivers, reading and encoding every row for every poll dominates the
// server's work. The encoded list is therefore kept per viewer kind (admin
// or not) together with the version of the driver positions it was built
// from. Every writer of the columns that the feed shows (online, lat, lon,
// heading, pos_at) calls changed() after its write (the simulation through
// the call it is given at creation), so a cached list is
// never older than the store: a request that starts after a write's
// answer always reads afresh. Commits by other processes on the same file
// change the store's data version, which the kept list is checked against too.
// While the simulation moves cars the list goes stale many times a second:
// one rebuild at a time per viewer kind, and every request that the rebuild
// under way covers (it began after the request's snapshot) waits for it
// rather than reading and encoding all online drivers again by itself.
//
// An optional query parameter box=south,west,north,east (degrees) narrows the
// list to the cars inside that box, edges included, taken entry by entry from
// the kept list: an app that shows part of the town asks only for the cars
// it can see. Without the parameter the answer is the whole list as before;
// a box that is not four numbers is answered 400 {"error": "BAD_BOX"}. A box
// answer may come from a list read up to a quarter second before the
// request: a polled moving map does not wait for the store each time.
#pragma once

#include "http/route_io.h"
#include "metrics/metrics.h"
#include "store/store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace cv::drivers {

struct KeptFeed;  // an encoded list and where each car's entry lies in it

class PositionsFeed {
 public:
  explicit PositionsFeed(Store& store) : store_(store) {}
  PositionsFeed(const PositionsFeed&) = delete;
  PositionsFeed& operator=(const PositionsFeed&) = delete;

  // Marks the kept lists stale. Call after each committed write to drivers'
  // online flag or position columns; safe from any thread.
  void changed();
  // The answer to GET /api/positions for the signed-in caller of c.
  http::Reply answer(http::Ctx& c);
  // How many times a list was read and encoded afresh.
  std::uint64_t rebuilds() const { return rebuilds_.value(); }

 private:
  struct Cached {
    std::uint64_t version = 0;
    std::int64_t data_version = -1;  // the store's count of other connections' commits
    std::shared_ptr<const KeptFeed> feed;
    double read_at = 0;  // when its rows were read, by the store's clock
  };
  // One viewer kind's kept list and the build under way, if any. While the
  // simulation moves cars, nearly every request finds the kept list stale; a
  // request whose snapshot the build under way covers waits for that build
  // instead of reading and encoding every online driver once more itself.
  struct Slot {
    Cached kept;
    bool building = false;
  };

  Store& store_;
  std::atomic<std::uint64_t> version_{1};
  std::mutex mu_;
  std::condition_variable built_;
  Slot slots_[2];  // [0] every other caller, [1] the administrator; under mu_
  metrics::Counter rebuilds_;
};

}  // namespace cv::drivers
