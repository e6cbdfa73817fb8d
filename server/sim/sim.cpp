// The autodrive simulation engine and its thread.
#include "sim/sim.h"

#include "geo/routing.h"
#include "json/values.h"
#include "store/store.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <iostream>
#include <thread>
#include <unordered_set>

namespace cv::sim {
namespace {

// From this many legs on, a step reads every driver's flag in one pass.
constexpr std::size_t BULK_READ_LEGS = 64;

// One leg's outcome in a step, written after the moves are computed.
struct Done {
  std::int64_t driver;
  Sim::LegPtr leg;
  Move move;
};

// The arrival: the car on the last point (heading kept), and a pickup leg's
// trip reported as arrived.
void report_arrival(const StepReports& reports, std::int64_t driver, const Leg& leg) {
  if (leg.coords.empty()) throw std::out_of_range("a leg without points cannot end");
  reports.place_car(driver, leg.coords.back(), std::nullopt);
  if (leg.phase == "pickup") reports.arrived_at_pickup(leg.trip);
}

}  // namespace

double heading_of(geo::Point a, geo::Point b) {
  double deg = std::atan2(b.lon - a.lon, b.lat - a.lat) * (180.0 / 3.14159265358979323846);
  // Into [0, 360): a negative remainder is moved up by one turn.
  double m = std::fmod(deg, 360.0);
  if (m != 0) {
    if (m < 0) m += 360.0;
  } else {
    m = 0.0;  // no negative zero
  }
  if (m >= 360.0) m = 0.0;  // a tiny negative angle rounds up to 360: that is north
  return m;
}

Move advance(Leg& leg, double move) {
  const std::size_t n = leg.coords.size();
  while (move > 0 && leg.seg + 1 < n) {
    const auto& a = leg.coords[leg.seg];
    const auto& b = leg.coords[leg.seg + 1];
    double remain = geo::hav(a, b) - leg.off;
    if (move < remain) {
      leg.off += move;
      move = 0;
    } else {
      move -= remain;
      leg.seg += 1;
      leg.off = 0.0;
    }
  }
  Move m;
  if (leg.seg + 1 >= n) {
    m.ended = true;
    return m;
  }
  const auto& a = leg.coords[leg.seg];
  const auto& b = leg.coords[leg.seg + 1];
  double seglen = geo::hav(a, b);
  if (seglen == 0) seglen = 1.0;
  double f = leg.off / seglen;
  m.pos = {a.lat + (b.lat - a.lat) * f, a.lon + (b.lon - a.lon) * f};
  m.heading = heading_of(a, b);
  return m;
}

void Sim::set_leg(std::int64_t driver, std::vector<geo::Point> coords, std::int64_t trip,
                  std::string phase) {
  auto leg = std::make_shared<Leg>();
  leg->coords = std::move(coords);
  leg->trip = trip;
  leg->phase = std::move(phase);
  std::lock_guard<std::mutex> g(mu_);
  auto it = legs_.find(driver);
  if (it != legs_.end()) {
    it->second.leg = std::move(leg);
  } else {
    legs_.emplace(driver, Slot{seq_++, std::move(leg)});
  }
}

void Sim::clear(std::int64_t driver) {
  std::lock_guard<std::mutex> g(mu_);
  legs_.erase(driver);
}

bool Sim::clear_if(std::int64_t driver, const LegPtr& leg) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = legs_.find(driver);
  if (it == legs_.end() || it->second.leg != leg) return false;
  legs_.erase(it);
  return true;
}

std::vector<std::pair<std::int64_t, Sim::LegPtr>> Sim::snapshot() const {
  std::vector<std::tuple<std::uint64_t, std::int64_t, LegPtr>> items;
  {
    std::lock_guard<std::mutex> g(mu_);
    items.reserve(legs_.size());
    for (const auto& [driver, slot] : legs_) items.emplace_back(slot.seq, driver, slot.leg);
  }
  std::sort(items.begin(), items.end(),
            [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
  std::vector<std::pair<std::int64_t, LegPtr>> out;
  out.reserve(items.size());
  for (auto& [seq, driver, leg] : items) out.emplace_back(driver, std::move(leg));
  return out;
}

Sim::LegPtr Sim::leg_of(std::int64_t driver) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = legs_.find(driver);
  return it == legs_.end() ? nullptr : it->second.leg;
}

std::size_t Sim::size() const {
  std::lock_guard<std::mutex> g(mu_);
  return legs_.size();
}

void Sim::tick() {
  std::exception_ptr failure;
  try {
    move_legs();
  } catch (...) {
    failure = std::current_exception();
  }
  if (after_step_) after_step_();
  if (failure) std::rethrow_exception(failure);
}

void Sim::move_legs() {
  auto snap = snapshot();
  if (snap.empty()) return;
  const double step = speed_mps_ * std::chrono::duration<double>(STEP_PERIOD).count();

  // 1. Read each leg's driver and move the legs whose autodrive is on. A
  //    failure stops the walk: the legs after it are not advanced.
  std::vector<Done> done;
  done.reserve(snap.size());
  std::exception_ptr failure;
  try {
    // Many legs: one pass over the drivers' flags instead of a read per leg.
    std::unordered_set<std::int64_t> driving;
    const bool bulk = snap.size() >= BULK_READ_LEGS;
    if (bulk) {
      driving.reserve(snap.size() * 2);
      store_.each("SELECT user_id, autodrive FROM drivers", {}, [&](const Cursor& c) {
        if (!c.is_null(1) && c.real(1) != 0) driving.insert(c.int64(0));
      });
    }
    for (auto& [driver, leg] : snap) {
      if (bulk) {
        if (!driving.count(driver)) continue;  // skipped and kept
      } else {
        auto row = store_.one("SELECT autodrive, lat, lon FROM drivers WHERE user_id=?", {driver});
        if (!row || !json::truthy(row->at("autodrive"))) continue;  // skipped and kept
      }
      Move m = advance(*leg, step);
      done.push_back(Done{driver, leg, m});
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // 2. Report every move of the step in one transaction, so no reader sees a
  //    half-written step.
  if (!done.empty()) {
    store_.batch([&] {
      for (const auto& d : done) {
        if (d.move.ended)
          report_arrival(reports_, d.driver, *d.leg);
        else
          reports_.place_car(d.driver, d.move.pos, d.move.heading);
      }
    });
    if (reports_.moved) reports_.moved();
    // 3. The arrivals remove their legs, unless a newer leg replaced them.
    for (const auto& d : done)
      if (d.move.ended) clear_if(d.driver, d.leg);
  }
  if (failure) std::rethrow_exception(failure);
}

void Sim::run(std::stop_token stop) {
  std::mutex sleeping;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    try {
      metrics::ScopedTimer timed(step_durations_);
      tick();
    } catch (const std::exception& e) {
      std::cerr << "sim tick error: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "sim tick error: unknown failure" << std::endl;
    }
    std::unique_lock<std::mutex> hold(sleeping);
    wake.wait_for(hold, stop, STEP_PERIOD, [] { return false; });
  }
}

std::jthread start_thread(Sim& sim) {
  return std::jthread([&sim](std::stop_token stop) { sim.run(stop); });
}

}  // namespace cv::sim
