// Every trip that this run's riders requested: what the program saw of it,
// the counts per minute of the run, and the waits between its steps.
// A trip is settled at the first news of COMPLETED, CANCELLED or NO_DRIVERS,
// from the answer to one of our requests or from a poll, and counted once, so
// the counts match the store's. The apps of every thread write to the one
// ledger (a trip's rider and driver may run on different threads): every
// call takes its lock.
#pragma once

#include "latency_histogram.h"
#include "net.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace cv::city {

enum class Event { Requested, Offered, Accepted, Completed, Cancelled, NoDrivers, COUNT };

// COMPLETED, CANCELLED and NO_DRIVERS: a trip in one of them changes no more.
bool is_final_status(const std::string& status);
inline constexpr std::array<const char*, 6> EVENT_NAMES = {"requested", "offered",   "accepted",
                                                           "completed", "cancelled", "no_drivers"};

class TripLedger {
 public:
  // start: the moment minute 0 begins; pace: city minutes per real minute.
  TripLedger(Clock::time_point start, double pace) : start_(start), pace_(pace) {}
  void restart_clock(Clock::time_point start);

  // The answer to a rider's request: its status after the dispatch (OFFERED
  // or NO_DRIVERS; under load the driver may have acted before the answer
  // was written, and so may the news of it reach us before the answer).
  // News of a trip that no answer has announced yet waits for that answer.
  void requested(std::int64_t trip, Clock::time_point sent, const std::string& status);
  // A declining driver's answer: the trip's new status (OFFERED or NO_DRIVERS).
  void declined(std::int64_t trip, const std::string& status);
  void accepted(std::int64_t trip);
  void completed(std::int64_t trip);
  void cancelled(std::int64_t trip);
  // A status seen in a poll (the rider's trip view or the driver's list):
  // shows the trip's state in the status line and times the arrival.
  void seen(std::int64_t trip, const std::string& status);

  // The last status the program knows of a trip of this run, or "".
  std::string status(std::int64_t trip) const;
  std::uint64_t unsettled() const;
  std::uint64_t total(Event e) const;
  // Trips of this run by their last known status.
  std::unordered_map<std::string, std::uint64_t> by_status() const;

  // One row per minute of the run (city minutes), each with a count per Event.
  using Row = std::array<std::uint64_t, static_cast<std::size_t>(Event::COUNT)>;
  std::vector<Row> per_minute() const;

  LatencyHistogram request_to_offer() const;
  LatencyHistogram offer_to_accept() const;
  LatencyHistogram accept_to_arrival() const;

 private:
  struct Trip {
    std::string status;
    Clock::time_point offered{};
    Clock::time_point accepted{};
    bool settled = false;
    bool arrival_timed = false;
  };
  enum class News { Declined, Accepted, Completed, Cancelled, Seen };
  struct Early {
    News news;
    std::string status;
  };
  // The calls below run with mu_ held.
  void count(Event e);
  void settle(Trip& t, const std::string& status);
  // The trip, or nothing after keeping the news for the request's answer.
  Trip* find(std::int64_t trip, News news, const std::string& status = "");
  void declined_locked(std::int64_t trip, const std::string& status);
  void accepted_locked(std::int64_t trip);
  void completed_locked(std::int64_t trip);
  void cancelled_locked(std::int64_t trip);
  void seen_locked(std::int64_t trip, const std::string& status);

  mutable std::mutex mu_;
  Clock::time_point start_;
  double pace_;
  std::unordered_map<std::int64_t, Trip> trips_;
  std::unordered_map<std::int64_t, std::vector<Early>> early_;  // also trips of earlier runs, never claimed
  std::vector<Row> minutes_;
  Row totals_{};
  std::uint64_t unsettled_ = 0;
  LatencyHistogram request_to_offer_, offer_to_accept_, accept_to_arrival_;
};

}  // namespace cv::city
