/*
 * Keeps one record per trip of this run behind a mutex. It counts events per city minute and times
 * request to offer, offer to accept and accept to arrival. requested creates a trip and replays
 * any news that arrived before it. The other public calls lock and forward to their _locked forms,
 * which use find, so news of an unknown trip is queued in early_. settle marks a trip final once
 * and lowers the unsettled count.
 */
#include "trip_ledger.h"

namespace cv::city {
namespace {

std::int64_t micros(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

}  // namespace

bool is_final_status(const std::string& s) { return s == "COMPLETED" || s == "CANCELLED" || s == "NO_DRIVERS"; }

void TripLedger::count(Event e) {
  // Real seconds since start, times pace, divided by 60 give city minutes. At pace 60, 90 real
  // seconds fall in minute 90. A moment before start counts as minute 0.
  const double minutes = std::chrono::duration<double>(Clock::now() - start_).count() * pace_ / 60.0;
  const auto m = static_cast<std::size_t>(minutes < 0 ? 0 : minutes);
  // Rows grow on demand, and any skipped minutes are filled with zeros.
  if (minutes_.size() <= m) minutes_.resize(m + 1, Row{});
  minutes_[m][static_cast<std::size_t>(e)] += 1;
  totals_[static_cast<std::size_t>(e)] += 1;
}

TripLedger::Trip* TripLedger::find(std::int64_t trip, News news, const std::string& status) {
  auto it = trips_.find(trip);
  if (it != trips_.end()) return &it->second;
  auto& early = early_[trip];
  // The cap bounds the queue of each unannounced trip; news beyond 16 entries is dropped.
  if (early.size() < 16) early.push_back({news, status});
  return nullptr;
}

// The first news of a final status counts it, whichever comes first: the
// answer to our own request or a poll that shows the store's state.
void TripLedger::settle(Trip& t, const std::string& status) {
  // A second final news, such as a poll after our own cancel answer, changes nothing, so each trip
  // is counted once.
  if (t.settled) return;
  t.status = status;
  t.settled = true;
  unsettled_ -= 1;
  count(status == "COMPLETED" ? Event::Completed : status == "CANCELLED" ? Event::Cancelled : Event::NoDrivers);
}

void TripLedger::restart_clock(Clock::time_point start) {
  std::lock_guard lock(mu_);
  start_ = start;
}

void TripLedger::requested(std::int64_t trip, Clock::time_point sent, const std::string& status) {
  std::lock_guard lock(mu_);
  // A repeated answer for a known trip is ignored, so the trip is not counted twice.
  if (trips_.count(trip)) return;
  Trip& t = trips_[trip];
  unsettled_ += 1;
  count(Event::Requested);
  t.status = status;
  // A trip that gets NO_DRIVERS at once is settled without an offer. Any other answer counts as an
  // offer, and request_to_offer measures from sending to now.
  if (status == "NO_DRIVERS") {
    settle(t, status);
  } else {
    count(Event::Offered);
    t.offered = Clock::now();
    request_to_offer_.add(micros(t.offered - sent));
  }
  // News that came before this answer is replayed in the order it arrived, now that find returns
  // the trip. The queue is erased so it is not replayed again.
  auto early = early_.find(trip);
  if (early == early_.end()) return;
  const auto news = std::move(early->second);
  early_.erase(early);
  for (const auto& e : news) {
    switch (e.news) {
      case News::Declined: declined_locked(trip, e.status); break;
      case News::Accepted: accepted_locked(trip); break;
      case News::Completed: completed_locked(trip); break;
      case News::Cancelled: cancelled_locked(trip); break;
      case News::Seen: seen_locked(trip, e.status); break;
    }
  }
}

void TripLedger::declined(std::int64_t trip, const std::string& status) {
  std::lock_guard lock(mu_);
  declined_locked(trip, status);
}

void TripLedger::declined_locked(std::int64_t trip, const std::string& status) {
  Trip* t = find(trip, News::Declined, status);
  if (!t || t->settled) return;
  t->status = status;
  // A decline that leaves the trip OFFERED counts as a new offer. offered is reset, so
  // offer_to_accept times from the latest offer.
  if (status == "OFFERED") {
    count(Event::Offered);
    t->offered = Clock::now();
  } else if (status == "NO_DRIVERS") {
    settle(*t, status);
  }
}

void TripLedger::accepted(std::int64_t trip) {
  std::lock_guard lock(mu_);
  accepted_locked(trip);
}

void TripLedger::accepted_locked(std::int64_t trip) {
  Trip* t = find(trip, News::Accepted);
  if (!t || t->settled) return;
  count(Event::Accepted);
  t->status = "ACCEPTED";
  t->accepted = Clock::now();
  offer_to_accept_.add(micros(t->accepted - t->offered));
}

void TripLedger::completed(std::int64_t trip) {
  std::lock_guard lock(mu_);
  completed_locked(trip);
}

void TripLedger::completed_locked(std::int64_t trip) {
  // No settled check is needed here, because settle ignores a trip that is already final.
  if (Trip* t = find(trip, News::Completed)) settle(*t, "COMPLETED");
}

void TripLedger::cancelled(std::int64_t trip) {
  std::lock_guard lock(mu_);
  cancelled_locked(trip);
}

void TripLedger::cancelled_locked(std::int64_t trip) {
  if (Trip* t = find(trip, News::Cancelled)) settle(*t, "CANCELLED");
}

void TripLedger::seen(std::int64_t trip, const std::string& status) {
  std::lock_guard lock(mu_);
  seen_locked(trip, status);
}

void TripLedger::seen_locked(std::int64_t trip, const std::string& status) {
  Trip* t = find(trip, News::Seen, status);
  if (!t || t->settled) return;
  if (is_final_status(status)) {
    settle(*t, status);
    return;
  }
  // Arrival is timed once, at the first ARRIVED or IN_TRIP after an accept. A trip seen arriving
  // with no recorded accept is not timed.
  if ((status == "ARRIVED" || status == "IN_TRIP") && !t->arrival_timed && t->accepted != Clock::time_point{}) {
    t->arrival_timed = true;
    accept_to_arrival_.add(micros(Clock::now() - t->accepted));
  }
  t->status = status;
}

std::string TripLedger::status(std::int64_t trip) const {
  std::lock_guard lock(mu_);
  auto it = trips_.find(trip);
  // Unknown trips, including those only queued in early_, give an empty string.
  return it == trips_.end() ? "" : it->second.status;
}

std::unordered_map<std::string, std::uint64_t> TripLedger::by_status() const {
  std::lock_guard lock(mu_);
  std::unordered_map<std::string, std::uint64_t> out;
  // Counts by last known status, so settled trips appear under their final status.
  for (const auto& [id, t] : trips_) out[t.status] += 1;
  return out;
}

std::uint64_t TripLedger::unsettled() const {
  std::lock_guard lock(mu_);
  return unsettled_;
}

std::uint64_t TripLedger::total(Event e) const {
  std::lock_guard lock(mu_);
  return totals_[static_cast<std::size_t>(e)];
}

// Returns copies, so callers read them without holding the lock.
std::vector<TripLedger::Row> TripLedger::per_minute() const {
  std::lock_guard lock(mu_);
  return minutes_;
}

LatencyHistogram TripLedger::request_to_offer() const {
  std::lock_guard lock(mu_);
  return request_to_offer_;
}

LatencyHistogram TripLedger::offer_to_accept() const {
  std::lock_guard lock(mu_);
  return offer_to_accept_;
}

LatencyHistogram TripLedger::accept_to_arrival() const {
  std::lock_guard lock(mu_);
  return accept_to_arrival_;
}

}  // namespace cv::city
