#include "trip_ledger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace cv::city {
namespace {

TEST(TripLedger, EveryTripSettlesOnceWhicheverNewsComesFirst) {
  TripLedger l(Clock::now(), 1);
  l.requested(1, Clock::now(), "OFFERED");
  l.requested(2, Clock::now(), "NO_DRIVERS");
  l.requested(3, Clock::now(), "OFFERED");
  l.requested(4, Clock::now(), "OFFERED");
  EXPECT_EQ(l.unsettled(), 3u);

  l.accepted(1);
  l.seen(1, "ARRIVED");
  l.seen(1, "COMPLETED");  // a poll shows the end before our answer arrives
  l.completed(1);
  l.declined(3, "OFFERED");  // offered to the next driver
  l.declined(3, "NO_DRIVERS");
  l.seen(3, "NO_DRIVERS");
  l.cancelled(4);
  l.cancelled(4);
  l.completed(99);  // not a trip of this run

  // Under load the driver's answers can come before the rider's: the news
  // waits for the request's answer, which may show the trip accepted already.
  l.accepted(5);
  l.seen(5, "ARRIVED");
  l.completed(5);
  l.requested(5, Clock::now(), "ACCEPTED");

  EXPECT_EQ(l.unsettled(), 0u);
  EXPECT_EQ(l.total(Event::Requested), 5u);
  EXPECT_EQ(l.total(Event::Offered), 5u);
  EXPECT_EQ(l.total(Event::Accepted), 2u);
  EXPECT_EQ(l.total(Event::Completed), 2u);
  EXPECT_EQ(l.total(Event::Cancelled), 1u);
  EXPECT_EQ(l.total(Event::NoDrivers), 2u);
  EXPECT_EQ(l.accept_to_arrival().count(), 2u);
  EXPECT_EQ(l.status(3), "NO_DRIVERS");
  ASSERT_EQ(l.per_minute().size(), 1u);
  EXPECT_EQ(l.per_minute()[0][static_cast<std::size_t>(Event::NoDrivers)], 2u);
}

// A trip's rider and driver may run on different threads: the news of one
// trip arrives from several at once, in any order, and still counts once.
TEST(TripLedger, NewsFromManyThreadsSettlesEachTripOnce) {
  TripLedger l(Clock::now(), 1);
  constexpr std::int64_t TRIPS = 2000;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (std::int64_t t = 1; t <= TRIPS; ++t) l.requested(t, Clock::now(), "OFFERED");
  });
  threads.emplace_back([&] {
    for (std::int64_t t = TRIPS; t >= 1; --t) l.accepted(t);
  });
  threads.emplace_back([&] {
    for (std::int64_t t = 1; t <= TRIPS; ++t) l.seen(t, t % 2 ? "COMPLETED" : "IN_TRIP");
  });
  threads.emplace_back([&] {
    for (std::int64_t t = 1; t <= TRIPS; ++t) {
      if (t % 2 == 0) l.cancelled(t);
      if (t % 100 == 0) (void)l.by_status();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(l.unsettled(), 0u);
  EXPECT_EQ(l.total(Event::Requested), static_cast<std::uint64_t>(TRIPS));
  EXPECT_EQ(l.total(Event::Completed), static_cast<std::uint64_t>(TRIPS / 2));
  EXPECT_EQ(l.total(Event::Cancelled), static_cast<std::uint64_t>(TRIPS / 2));
  EXPECT_LE(l.total(Event::Accepted), static_cast<std::uint64_t>(TRIPS));  // none after its trip settled
}

}  // namespace
}  // namespace cv::city
