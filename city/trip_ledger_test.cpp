#include "trip_ledger.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace cv::city
