// The autodrive simulation: the legs in the store, the step and its thread.
#include "sim/sim.h"

#include "geo/routing.h"
#include "json/values.h"
#include "platform/platform.h"
#include "sim/route_text.h"
#include "store/store.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

namespace cv::sim {
namespace {

// A new leg's key: 62 random bits (never 0), so that keys set by any
// process on the database do not meet.
std::int64_t new_leg_key() {
  unsigned char b[8];
  platform::random_bytes(b, sizeof b);
  std::uint64_t k = 0;
  for (unsigned char c : b) k = (k << 8) | c;
  return static_cast<std::int64_t>(k >> 2) + 1;
}

// One leg's outcome in a step, written after the moves are computed.
struct Done {
  std::int64_t driver;
  Sim::LegPtr leg;
  Move move;
};

// One leg kept by a step: driver, leg key, segment, offset.
constexpr std::string_view LEG_ROW = "(CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS DOUBLE PRECISION))";

// Where each leg's car stands after the step: an ended leg's car on its last
// point (heading kept).
std::vector<CarPlace> places_of(const std::vector<Done>& done) {
  std::vector<CarPlace> cars;
  cars.reserve(done.size());
  for (const auto& d : done) {
    if (!d.move.ended) {
      cars.push_back(CarPlace{d.driver, d.move.pos, d.move.heading});
      continue;
    }
    if (d.leg->coords.empty()) throw std::out_of_range("a leg without points cannot end");
    cars.push_back(CarPlace{d.driver, d.leg->coords.back(), std::nullopt});
  }
  return cars;
}

// The legs that go on, each at its new segment and offset, a few statements
// for the whole step; one replaced or cleared since it was read (another
// key, or no row) is left as it is now.
void keep_legs(Store& store, const std::vector<Done>& done) {
  std::vector<const Done*> going;
  for (const auto& d : done)
    if (!d.move.ended) going.push_back(&d);
  std::vector<boost::json::value> args;
  for (std::size_t at = 0; at < going.size();) {
    const std::size_t n = rows_per_statement(going.size() - at);
    args.clear();
    args.reserve(4 * n);
    for (std::size_t i = at; i < at + n; ++i) {
      const Done& d = *going[i];
      args.emplace_back(d.driver);
      args.emplace_back(d.leg->key);
      args.emplace_back(static_cast<std::int64_t>(d.leg->seg));
      args.emplace_back(d.leg->off);
    }
    std::string sql = "UPDATE sim_legs SET seg=v.column3, off_m=v.column4 FROM (";
    sql += values_list(LEG_ROW, n);
    sql += ") AS v WHERE sim_legs.driver_id = v.column1 AND sim_legs.leg_key = v.column2";
    store.q(sql, args);
    at += n;
  }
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

Sim::Sim(Store& store, double speed_mps, StepReports reports)
    : store_(store), speed_mps_(speed_mps), reports_(std::move(reports)), leadership_(store) {}

void Sim::set_leg(std::int64_t driver, const std::vector<geo::Point>& coords, std::int64_t trip,
                  std::string_view phase) {
  store_.q("INSERT OR REPLACE INTO sim_legs(driver_id, leg_key, trip_id, phase, route, seg, off_m) "
           "VALUES (?, ?, ?, ?, ?, 0, 0)",
           {driver, new_leg_key(), trip, boost::json::string_view(phase.data(), phase.size()),
            boost::json::value(route_text(coords))});
}

void Sim::clear(std::int64_t driver) { store_.q("DELETE FROM sim_legs WHERE driver_id=?", {driver}); }

Sim::LegPtr Sim::leg_of(std::int64_t driver) const {
  auto row = store_.one("SELECT leg_key, trip_id, phase, route, seg, off_m FROM sim_legs WHERE driver_id=?", {driver});
  if (!row) return nullptr;
  auto leg = std::make_shared<Leg>();
  leg->key = row->at("leg_key").as_int64();
  leg->trip = row->at("trip_id").is_null() ? 0 : json::to_int(row->at("trip_id"));
  const auto& phase = row->at("phase").as_string();
  const auto& route = row->at("route").as_string();
  leg->phase.assign(phase.data(), phase.size());
  leg->coords = route_from_text(std::string_view(route.data(), route.size()));
  leg->seg = static_cast<std::size_t>(row->at("seg").as_int64());
  leg->off = json::to_float(row->at("off_m"));
  return leg;
}

std::size_t Sim::size() const {
  auto row = store_.one("SELECT count(*) AS n FROM sim_legs");
  return static_cast<std::size_t>(row->at("n").as_int64());
}

void Sim::tick() {
  std::exception_ptr failure;
  try {
    move_legs();
  } catch (const Deposed& e) {
    leadership_.step_down(e.what());
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (after_step_) after_step_();
  if (failure) std::rethrow_exception(failure);
}

void Sim::move_legs() {
  const double step = speed_mps_ * std::chrono::duration<double>(STEP_PERIOD).count();

  // 1. The legs whose driver has autodrive on (the others are kept, unmoved),
  //    in the order of the drivers, each advanced from where the store has
  //    it. A failure stops the walk: the legs after it are not advanced.
  struct Due {
    std::int64_t driver, key;
    std::size_t seg;
    double off;
  };
  std::vector<Due> due;
  store_.each("SELECT l.driver_id, l.leg_key, l.seg, l.off_m, d.autodrive FROM sim_legs l "
              "JOIN drivers d ON d.user_id = l.driver_id ORDER BY l.driver_id",
              {}, [&](const Cursor& c) {
                if (c.is_null(4) || c.real(4) == 0) return;
                due.push_back(Due{c.int64(0), c.int64(1), static_cast<std::size_t>(c.int64(2)), c.real(3)});
              });
  std::unordered_map<std::int64_t, LegPtr> routes;
  routes.reserve(due.size());
  std::vector<Done> done;
  done.reserve(due.size());
  std::exception_ptr failure;
  try {
    for (const Due& d : due) {
      LegPtr leg;
      if (auto it = routes_.find(d.driver); it != routes_.end() && it->second->key == d.key) {
        leg = it->second;
      } else {
        leg = leg_of(d.driver);
        if (!leg || leg->key != d.key) continue;  // replaced since: the next step takes the new one
      }
      routes[d.driver] = leg;
      leg->seg = d.seg;
      leg->off = d.off;
      done.push_back(Done{d.driver, leg, advance(*leg, step)});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  routes_ = std::move(routes);

  // 2. Every move of the step in one transaction, so no reader sees a
  //    half-written step, fenced by the leader's term: first what the moves
  //    report (the cars, then the trips whose pickup ended), then the legs,
  //    so that rows are taken in the order the actions take them (a trip or
  //    a driver before its leg) and a step never waits in a circle with
  //    one. A leg replaced or cleared since it was read is left as it is now.
  if (!done.empty()) {
    const std::vector<CarPlace> cars = places_of(done);
    store_.batch([&] {
      leadership_.fence();
      reports_.place_cars(cars);
      for (const auto& d : done)
        if (d.move.ended && d.leg->phase == "pickup") reports_.arrived_at_pickup(d.leg->trip);
      for (const auto& d : done)
        if (d.move.ended) store_.q("DELETE FROM sim_legs WHERE driver_id=? AND leg_key=?", {d.driver, d.leg->key});
      keep_legs(store_, done);
    });
    if (reports_.moved) reports_.moved();
  }
  if (failure) std::rethrow_exception(failure);
}

bool Sim::lead() {
  const bool was = leadership_.leads();
  const bool now = leadership_.refresh();
  if (now && !was) std::cerr << LEADER_NOW << std::endl;
  if (!now && was) std::cerr << LEADER_NO_LONGER << " (" << leadership_.why_not() << ")" << std::endl;
  return now;
}

bool Sim::lead_and_step() {
  if (!lead()) return false;
  try {
    metrics::ScopedTimer timed(step_durations_);
    tick();
  } catch (const Deposed&) {
    std::cerr << LEADER_NO_LONGER << " (" << leadership_.why_not() << ")" << std::endl;
    return false;
  }
  return true;
}

void Sim::run(std::stop_token stop) {
  std::mutex sleeping;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    try {
      lead_and_step();
    } catch (const std::exception& e) {
      std::cerr << "sim tick error: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "sim tick error: unknown failure" << std::endl;
    }
    std::unique_lock<std::mutex> hold(sleeping);
    wake.wait_for(hold, stop, STEP_PERIOD, [] { return false; });
  }
  // Let go at once, so that another process takes over without waiting.
  if (leadership_.contested() && leadership_.leads()) {
    leadership_.step_down("stopping");
    std::cerr << LEADER_NO_LONGER << " (stopping)" << std::endl;
  }
}

std::jthread start_thread(Sim& sim) {
  return std::jthread([&sim](std::stop_token stop) { sim.run(stop); });
}

}  // namespace cv::sim
