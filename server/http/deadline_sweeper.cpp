#include "http/deadline_sweeper.h"

namespace cv::http {

DeadlineSweeper::DeadlineSweeper(boost::asio::io_context& io, std::chrono::milliseconds period)
    : timer_(io), period_(period) {
  arm();
}

void DeadlineSweeper::add(Deadline& d) {
  d.slot_ = watched_.size();
  watched_.push_back(&d);
}

void DeadlineSweeper::remove(Deadline& d) {
  Deadline* last = watched_.back();
  watched_[d.slot_] = last;
  last->slot_ = d.slot_;
  watched_.pop_back();
}

void DeadlineSweeper::stop_idle() {
  // As in sweep(): closing leaves the list unchanged until the coroutines end.
  for (Deadline* d : watched_) d->stop_if_idle();
}

void DeadlineSweeper::arm() {
  timer_.expires_after(period_);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    sweep();
    arm();
  });
}

void DeadlineSweeper::sweep() {
  const auto now = Deadline::clock::now();
  // expire() only closes a socket; the connection leaves the list later,
  // when its coroutine ends, so the list does not change during the walk.
  for (Deadline* d : watched_) {
    if (d->due <= now) {
      d->due = Deadline::never;
      d->expire();
    }
  }
}

}  // namespace cv::http
