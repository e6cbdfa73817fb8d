#include "city_run.h"

#include "console_app.h"
#include "driver_app.h"
#include "rider_app.h"
#include "terminal.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace cv::city {
namespace {

constexpr auto CHECK_EVERY = std::chrono::milliseconds(200);
constexpr auto OFFLINE_DEADLINE = std::chrono::seconds(15);
constexpr auto CLOSE_DEADLINE = std::chrono::seconds(10);
constexpr double MIN_TRIP_M = 300;

struct Apps {
  std::vector<std::unique_ptr<DriverApp>> drivers;
  std::vector<std::unique_ptr<RiderApp>> riders;
  std::vector<std::unique_ptr<ConsoleApp>> consoles;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Clock::duration real_seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Waits until done() holds, the deadline passes or the run is interrupted.
template <class Done>
asio::awaitable<void> wait_until(Clock::time_point deadline, const bool& interrupted, Done done) {
  while (!interrupted && Clock::now() < deadline && !done()) co_await sleep_for(CHECK_EVERY);
}

RiderApp* pick_rider(World& w, Apps& apps, bool idle_only) {
  if (apps.riders.empty()) return nullptr;
  std::uniform_int_distribution<std::size_t> pick(0, apps.riders.size() - 1);
  const auto fits = [&](const RiderApp& r) { return idle_only ? r.idle() : r.open(); };
  for (int i = 0; i < 32; ++i)
    if (auto& r = apps.riders[pick(w.rng)]; fits(*r)) return r.get();
  const std::size_t start = pick(w.rng);
  for (std::size_t k = 0; k < apps.riders.size(); ++k)
    if (auto& r = apps.riders[(start + k) % apps.riders.size()]; fits(*r)) return r.get();
  return nullptr;
}

// Events at random moments, per_minute of them a city minute on average.
template <class Fire>
asio::awaitable<void> schedule(World& w, double per_minute, Fire fire) {
  if (per_minute <= 0) co_return;
  std::exponential_distribution<double> gap(per_minute / 60.0);
  while (w.requesting) {
    if (!co_await w.pause(w.city(gap(w.rng) * 1000.0)) || !w.requesting) break;
    fire();
  }
}

std::string status_text(const World& w, const char* phase, Clock::time_point t0, std::uint64_t& last_total,
                        double& last_at) {
  const double s = seconds_since(t0);
  double rate = 0;
  if (s - last_at >= 0.5) {
    rate = static_cast<double>(w.stats.total() - last_total) / (s - last_at);
    last_total = w.stats.total();
    last_at = s;
  }
  auto seen = w.ledger.by_status();
  const auto n = [&](const char* status) { return std::to_string(seen[status]); };
  char head[64];
  std::snprintf(head, sizeof head, "[%02d:%02d %s] ", static_cast<int>(s) / 60, static_cast<int>(s) % 60, phase);
  return std::string(head) + "online " + std::to_string(w.tallies.drivers_online) + "/" +
         std::to_string(w.opts.drivers) + " | trips offered " + n("OFFERED") + " accepted " + n("ACCEPTED") +
         " arrived " + n("ARRIVED") + " in trip " + n("IN_TRIP") + " completed " + n("COMPLETED") + " cancelled " +
         n("CANCELLED") + " no drivers " + n("NO_DRIVERS") + " | " + std::to_string(static_cast<long>(rate)) +
         " req/s | failed " + std::to_string(w.stats.failed());
}

}  // namespace

asio::awaitable<RunFacts> run_city(World& w, const CityState& state, const bool& interrupted) {
  w.setting_up = false;
  RunFacts facts;
  facts.server_pid = find_listener(w.opts.host, std::stoi(w.opts.port));
  if (facts.server_pid) facts.server_start = sample_process(*facts.server_pid);
  facts.self_start = sample_self();

  const auto& o = w.opts;
  Apps apps;
  const auto ramp = real_seconds(o.ramp_seconds);
  const auto half = ramp / 2;
  // Drivers open in the first half of the ramp, riders and consoles in the second.
  for (int i = 0; i < o.drivers; ++i)
    apps.drivers.push_back(
        std::make_unique<DriverApp>(w, state.drivers[static_cast<std::size_t>(i)], half * i / std::max(1, o.drivers)));
  for (int i = 0; i < o.consoles; ++i)
    apps.consoles.push_back(std::make_unique<ConsoleApp>(w, state.admin_token, i, o.consoles, half));
  for (int i = 0; i < o.riders; ++i)
    apps.riders.push_back(std::make_unique<RiderApp>(w, state.riders[static_cast<std::size_t>(i)],
                                                     half + half * i / std::max(1, o.riders)));
  for (auto& a : apps.drivers) spawn(w, a->run());
  for (auto& a : apps.consoles) spawn(w, a->run());
  for (auto& a : apps.riders) spawn(w, a->run());

  const auto t0 = Clock::now();
  const char* phase = "opening";
  bool finished = false;
  spawn(w, [](World& w, RunFacts& facts, const char*& phase, const bool& finished, Clock::time_point t0)
               -> asio::awaitable<void> {
    LiveLine line(10);
    std::uint64_t last_total = 0;
    double last_at = 0;
    while (!finished) {
      line.show(status_text(w, phase, t0, last_total, last_at));
      if (facts.server_pid)
        if (auto s = sample_process(*facts.server_pid))
          facts.server_peak_rss_mb = std::max(facts.server_peak_rss_mb, s->rss_mb);
      co_await sleep_for(std::chrono::seconds(1));
    }
    line.finish(status_text(w, phase, t0, last_total, last_at));
  }(w, facts, phase, finished, t0));

  co_await wait_until(t0 + ramp, interrupted, [] { return false; });

  phase = "running";
  const auto requests_from = Clock::now();
  w.ledger.restart_clock(requests_from);
  spawn(w, schedule(w, o.trips_per_minute, [&w, &apps] {
    if (RiderApp* r = pick_rider(w, apps, true)) {
      auto [a, b] = w.town.random_trip(w.rng, MIN_TRIP_M);
      r->request_trip(a, b);
    } else {
      w.tallies.requests_skipped += 1;
    }
  }));
  spawn(w, schedule(w, o.food_per_minute, [&w, &apps] {
    if (RiderApp* r = pick_rider(w, apps, false)) r->order_food();
  }));
  const auto run_for = o.minutes > 0 ? w.city(o.minutes * 60000.0) : Clock::duration::max() / 2;
  co_await wait_until(requests_from + run_for, interrupted, [] { return false; });
  w.requesting = false;
  facts.request_seconds = seconds_since(requests_from);

  phase = "settling";
  co_await wait_until(Clock::now() + real_seconds(o.settle_seconds), interrupted,
                      [&w] { return w.ledger.unsettled() == 0; });

  phase = "ending";
  w.stop();
  // Shifts end as they began: one driver after another over the first half
  // of the ramp (all at once when interrupted). A whole town going offline
  // in the same instant would measure a queue of writes no evening makes.
  spawn(w, [](World& w, Apps& apps, Clock::duration spread, const bool& interrupted) -> asio::awaitable<void> {
    const auto n = apps.drivers.size();
    for (std::size_t i = 0; i < n; ++i) {
      spawn(w, apps.drivers[i]->go_offline());
      if (!interrupted && i + 1 < n) co_await sleep_for(spread / n);
    }
  }(w, apps, half, interrupted));
  co_await wait_until(Clock::now() + half + OFFLINE_DEADLINE, interrupted, [&apps] {
    for (auto& d : apps.drivers)
      if (d->online()) return false;
    return true;
  });
  facts.seconds = seconds_since(t0);
  facts.interrupted = interrupted;
  if (facts.server_pid) facts.server_end = sample_process(*facts.server_pid);
  facts.self_end = sample_self();
  finished = true;
  for (auto& a : apps.drivers) a->close();
  for (auto& a : apps.riders) a->close();
  for (auto& a : apps.consoles) a->close();
  // Every task ends within moments: pauses are cancelled and connections
  // closed. The caller finds any left in w.tasks.
  const bool never = false;
  co_await wait_until(Clock::now() + CLOSE_DEADLINE, never, [&w] { return w.tasks == 0; });
  co_return facts;
}

}  // namespace cv::city
