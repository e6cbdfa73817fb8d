#include "city_run.h"

#include "console_app.h"
#include "driver_app.h"
#include "rider_app.h"
#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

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

// One thread of apps: its event loop, its World and the apps it runs. While
// the thread runs, only it touches the World and the apps: the run hands it
// work through post() and reads only the World's atomics. Once ended() holds
// (or after join()), everything may be read from the caller's thread.
class AppThread {
 public:
  AppThread(const World& control, unsigned index)
      : world_(io_, control.opts, control.http.endpoint, control.shared, index) {
    world_.setting_up = false;
  }
  ~AppThread() { join(); }
  AppThread(const AppThread&) = delete;
  AppThread& operator=(const AppThread&) = delete;

  World& world() { return world_; }
  Apps& apps() { return apps_; }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  // Runs fn on the thread.
  template <class Fn>
  void post(Fn fn) {
    asio::post(io_, std::move(fn));
  }
  // Lets the event loop end once its work is done (run on the thread).
  void let_end() { work_.reset(); }
  bool ended() const { return ended_.load(); }
  // Ends the event loop now (what still waits is dropped) and waits for the
  // thread.
  void join() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // A failure that escapes a handler is a fault of the program: counted,
  // reported, and the loop goes on.
  void run() {
    for (;;) {
      try {
        io_.run();
        break;
      } catch (const std::exception& e) {
        if (world_.tallies.program_faults++ == 0)
          std::cerr << "\ncorvantis-city: a thread of apps failed: " << e.what() << std::endl;
      }
    }
    ended_ = true;
  }

  asio::io_context io_{1};  // one thread runs it
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  World world_;
  Apps apps_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

using AppThreads = std::vector<std::unique_ptr<AppThread>>;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Clock::duration real_seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Waits until done() holds, the deadline passes or the run is interrupted.
template <class Done>
asio::awaitable<void> wait_until(Clock::time_point deadline, const bool& interrupted, Done done) {
  while (!interrupted && Clock::now() < deadline && !done()) co_await sleep_for(CHECK_EVERY);
}

template <class Fn>
void on_each(AppThreads& threads, Fn fn) {
  for (auto& t : threads) t->post([&at = *t, fn] { fn(at); });
}

// The apps of one kind that thread t of n runs: every n-th from the t-th.
int dealt(int apps, int t, int n) { return apps > t ? (apps - t + n - 1) / n : 0; }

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

// A thread's share of a rate of all riders together: its share of the
// riders (each thread's events at random moments add up to the whole rate).
// Without riders the first thread takes it all, and counts each as skipped.
double share_of(double per_minute, const Options& o, int t) {
  if (o.riders == 0) return t == 0 ? per_minute : 0;
  return per_minute * dealt(o.riders, t, o.threads) / o.riders;
}

// Opens thread t's apps: driver, console and rider k of the run go to thread
// k % n, and each opens at its moment of the ramp as in a run on one thread.
void open_apps(AppThread& at, const CityState& state, Clock::duration half, int t) {
  World& w = at.world();
  Apps& apps = at.apps();
  const auto& o = w.opts;
  const int n = o.threads;
  // Drivers open in the first half of the ramp, riders and consoles in the second.
  for (int i = t; i < o.drivers; i += n)
    apps.drivers.push_back(
        std::make_unique<DriverApp>(w, state.drivers[static_cast<std::size_t>(i)], half * i / std::max(1, o.drivers)));
  for (int i = t; i < o.consoles; i += n)
    apps.consoles.push_back(std::make_unique<ConsoleApp>(w, state.admin_token, i, o.consoles, half));
  for (int i = t; i < o.riders; i += n)
    apps.riders.push_back(std::make_unique<RiderApp>(w, state.riders[static_cast<std::size_t>(i)],
                                                     half + half * i / std::max(1, o.riders)));
  for (auto& a : apps.drivers) spawn(w, a->run());
  for (auto& a : apps.consoles) spawn(w, a->run());
  for (auto& a : apps.riders) spawn(w, a->run());
}

void start_requests(AppThread& at, int t) {
  World& w = at.world();
  Apps& apps = at.apps();
  spawn(w, schedule(w, share_of(w.opts.trips_per_minute, w.opts, t), [&w, &apps] {
    if (RiderApp* r = pick_rider(w, apps, true)) {
      auto [a, b] = w.town.random_trip(w.rng, MIN_TRIP_M);
      r->request_trip(a, b);
    } else {
      w.tallies.requests_skipped += 1;
    }
  }));
  spawn(w, schedule(w, share_of(w.opts.food_per_minute, w.opts, t), [&w, &apps] {
    if (RiderApp* r = pick_rider(w, apps, false)) r->order_food();
  }));
}

// Shifts end as they began: one driver after another over the first half
// of the ramp (all at once when interrupted). A whole town going offline
// in the same instant would measure a queue of writes no evening makes.
void end_shifts(AppThread& at, Clock::duration spread, bool at_once) {
  World& w = at.world();
  w.stop();
  spawn(w, [](World& w, Apps& apps, Clock::duration spread, bool at_once) -> asio::awaitable<void> {
    const auto n = apps.drivers.size();
    for (std::size_t i = 0; i < n; ++i) {
      spawn(w, apps.drivers[i]->go_offline());
      if (!at_once && i + 1 < n) co_await sleep_for(spread / n);
    }
  }(w, at.apps(), spread, at_once));
}

struct LiveFigures {
  std::uint64_t requests = 0;
  std::uint64_t failed = 0;
  std::uint64_t tasks = 0;
};

LiveFigures live(const AppThreads& threads) {
  LiveFigures f;
  for (const auto& t : threads) {
    f.requests += t->world().stats.total();
    f.failed += t->world().stats.failed();
    f.tasks += t->world().tasks;
  }
  return f;
}

std::string status_text(const World& w, const AppThreads& threads, const char* phase, Clock::time_point t0,
                        std::uint64_t& last_total, double& last_at) {
  const double s = seconds_since(t0);
  const LiveFigures f = live(threads);
  double rate = 0;
  if (s - last_at >= 0.5) {
    rate = static_cast<double>(f.requests - last_total) / (s - last_at);
    last_total = f.requests;
    last_at = s;
  }
  auto seen = w.ledger.by_status();
  const auto n = [&](const char* status) { return std::to_string(seen[status]); };
  char head[64];
  std::snprintf(head, sizeof head, "[%02d:%02d %s] ", static_cast<int>(s) / 60, static_cast<int>(s) % 60, phase);
  return std::string(head) + "online " + std::to_string(w.drivers_online.load()) + "/" +
         std::to_string(w.opts.drivers) + " | trips offered " + n("OFFERED") + " accepted " + n("ACCEPTED") +
         " arrived " + n("ARRIVED") + " in trip " + n("IN_TRIP") + " completed " + n("COMPLETED") + " cancelled " +
         n("CANCELLED") + " no drivers " + n("NO_DRIVERS") + " | " + std::to_string(static_cast<long>(rate)) +
         " req/s | failed " + std::to_string(f.failed);
}

}  // namespace

asio::awaitable<RunFacts> run_city(World& w, const CityState& state, const bool& interrupted) {
  w.setting_up = false;
  RunFacts facts;
  facts.server_pid = find_listener(w.opts.host, std::stoi(w.opts.port));
  if (facts.server_pid) facts.server_start = sample_process(*facts.server_pid);
  facts.self_start = sample_self();

  const auto& o = w.opts;
  const auto ramp = real_seconds(o.ramp_seconds);
  const auto half = ramp / 2;
  AppThreads threads;
  for (int t = 0; t < o.threads; ++t) {
    threads.push_back(std::make_unique<AppThread>(w, static_cast<unsigned>(t)));
    AppThread& at = *threads.back();
    at.post([&at, &state, half, t] { open_apps(at, state, half, t); });
    at.start();
  }

  const auto t0 = Clock::now();
  const char* phase = "opening";
  bool finished = false;
  spawn(w, [](World& w, const AppThreads& threads, RunFacts& facts, const char*& phase, const bool& finished,
              Clock::time_point t0) -> asio::awaitable<void> {
    LiveLine line(10);
    std::uint64_t last_total = 0;
    double last_at = 0;
    while (!finished) {
      line.show(status_text(w, threads, phase, t0, last_total, last_at));
      if (facts.server_pid)
        if (auto s = sample_process(*facts.server_pid))
          facts.server_peak_rss_mb = std::max(facts.server_peak_rss_mb, s->rss_mb);
      co_await sleep_for(std::chrono::seconds(1));
    }
    line.finish(status_text(w, threads, phase, t0, last_total, last_at));
  }(w, threads, facts, phase, finished, t0));

  co_await wait_until(t0 + ramp, interrupted, [] { return false; });

  phase = "running";
  const auto requests_from = Clock::now();
  w.ledger.restart_clock(requests_from);
  if (!interrupted)
    for (int t = 0; t < o.threads; ++t) {
      AppThread& at = *threads[static_cast<std::size_t>(t)];
      at.post([&at, t] { start_requests(at, t); });
    }
  const auto run_for = o.minutes > 0 ? w.city(o.minutes * 60000.0) : Clock::duration::max() / 2;
  co_await wait_until(requests_from + run_for, interrupted, [] { return false; });
  w.requesting = false;
  on_each(threads, [](AppThread& at) { at.world().requesting = false; });
  facts.request_seconds = seconds_since(requests_from);

  phase = "settling";
  co_await wait_until(Clock::now() + real_seconds(o.settle_seconds), interrupted,
                      [&w] { return w.ledger.unsettled() == 0; });

  phase = "ending";
  w.stop();
  const bool at_once = interrupted;
  on_each(threads, [half, at_once](AppThread& at) { end_shifts(at, half, at_once); });
  co_await wait_until(Clock::now() + half + OFFLINE_DEADLINE, interrupted,
                      [&w] { return w.drivers_online.load() == 0; });
  facts.seconds = seconds_since(t0);
  facts.interrupted = interrupted;
  if (facts.server_pid) facts.server_end = sample_process(*facts.server_pid);
  facts.self_end = sample_self();
  finished = true;
  on_each(threads, [](AppThread& at) {
    for (auto& a : at.apps().drivers) a->close();
    for (auto& a : at.apps().riders) a->close();
    for (auto& a : at.apps().consoles) a->close();
  });
  // Every task ends within moments: pauses are cancelled and connections
  // closed (the status line too, which reads the threads). Then each thread
  // drops its apps, and its loop ends once its connections' watch has seen
  // them go.
  const bool never = false;
  co_await wait_until(Clock::now() + CLOSE_DEADLINE, never,
                      [&w, &threads] { return w.tasks == 0 && live(threads).tasks == 0; });
  facts.tasks_left = live(threads).tasks;
  if (facts.tasks_left == 0) {
    on_each(threads, [](AppThread& at) {
      at.apps() = Apps{};
      at.let_end();
    });
    co_await wait_until(Clock::now() + CLOSE_DEADLINE, never, [&threads] {
      return std::all_of(threads.begin(), threads.end(), [](const auto& t) { return t->ended(); });
    });
  }
  for (auto& t : threads) {
    t->join();
    w.add_figures(t->world());
  }
  // A task that did not end still refers to its apps: they stay until the
  // program ends.
  if (facts.tasks_left > 0)
    for (auto& t : threads) (void)t.release();
  co_return facts;
}

}  // namespace cv::city
