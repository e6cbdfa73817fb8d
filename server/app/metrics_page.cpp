/*
 * Builds the text for a metrics scrape by writing into one metrics::Exposition in a fixed order:
 * the frame's own metrics, the store's lock waits and counters, the simulation and dispatch
 * figures, the password hashing queue, the access log's dropped lines when a log is given, and
 * last the trip and driver counts read by queries. The helpers take the exposition by reference
 * and write into it in turn, and render_metrics returns the gathered text with take().
 */
#include "app/metrics_page.h"

#include "app/application.h"
#include "metrics/exposition.h"

#include <map>
#include <string>

namespace cv::app {
namespace {

// Every status a trip can have, so that each series exists from the start.
constexpr const char* TRIP_STATUSES[] = {"REQUESTED", "OFFERED",   "ACCEPTED",  "ARRIVED",
                                         "IN_TRIP",   "COMPLETED", "CANCELLED", "NO_DRIVERS"};

void write_store(metrics::Exposition& out, Store& store) {
  // For a histogram the family line is written in its own call before the samples, which carry an
  // empty label set; counters and gauges take their help text in the same call as their value.
  out.family("corvantis_store_lock_wait_seconds", "histogram",
             "Time a thread waited for the store's write lock (zero when it was free).");
  out.histogram("corvantis_store_lock_wait_seconds", {}, store.lock().waits());
  out.counter("corvantis_store_transactions_total", "Write transactions committed.",
              store.counters().transactions.value());
  out.counter("corvantis_store_busy_retries_total",
              "Retries of a statement that found the database locked by another connection, or of a transaction that a deadlock or serialization failure undid.",
              store.counters().busy_retries.value());
}

void write_mobility(metrics::Exposition& out, const Application& app) {
  out.counter("corvantis_positions_feed_rebuilds_total", "Positions lists read and encoded afresh.",
              app.positions.rebuilds());
  out.family("corvantis_sim_step_duration_seconds", "histogram", "Duration of a simulation step.");
  out.histogram("corvantis_sim_step_duration_seconds", {}, app.sim.step_durations());
  out.gauge("corvantis_sim_moving_cars", "Cars with a route to drive now.", static_cast<std::int64_t>(app.sim.size()));
  out.gauge("corvantis_sim_leader", "1 when this process steps the cars (the simulation's leader), else 0.",
            app.sim.leadership().leads() ? 1 : 0);
  out.family("corvantis_dispatch_duration_seconds", "histogram",
             "Duration of a dispatch: choosing the nearest free driver and offering the trip.");
  out.histogram("corvantis_dispatch_duration_seconds", {}, app.dispatch.counters.durations);
  out.counter("corvantis_dispatch_offers_total", "Trips offered to a driver by dispatch.", app.dispatch.counters.offers.value());
  out.counter("corvantis_dispatch_no_drivers_total", "Trips dispatch found no free driver for (NO_DRIVERS).",
              app.dispatch.counters.no_drivers.value());
}

void write_state(metrics::Exposition& out, Store& store) {
  std::map<std::string, std::int64_t> by_status;
  // Seeding every known status with 0 makes each series appear even when no trip has that status,
  // since GROUP BY returns only the statuses that occur; a status outside the list still gets its
  // own entry through the map's operator[].
  for (const char* s : TRIP_STATUSES) by_status[s] = 0;
  store.each("SELECT status, COUNT(*) FROM trips GROUP BY status", {}, [&](const Cursor& c) {
    const auto v = c.value(0);
    if (v.is_string()) by_status[std::string(v.get_string())] = c.int64(1);
  });
  out.family("corvantis_trips", "gauge", "Trips by status now.");
  // The std::map gives the samples in alphabetical order of status, not in the order of
  // TRIP_STATUSES.
  for (const auto& [status, n] : by_status) out.sample("corvantis_trips", {{"status", status}}, n);
  std::int64_t online = 0;
  // COUNT(*) gives a single row; online keeps 0 if the callback never runs.
  store.each("SELECT COUNT(*) FROM drivers WHERE online=1", {}, [&](const Cursor& c) { online = c.int64(0); });
  out.gauge("corvantis_drivers_online", "Drivers online now.", online);
}

}  // namespace

std::string render_metrics(Application& app, const http::AccessLog* access_log) {
  metrics::Exposition out;
  app.frame_metrics.write(out);
  write_store(out, app.store);
  write_mobility(out, app);
  out.gauge("corvantis_password_hashes_waiting", "Password hash computations waiting for a slot.",
            app.hashing.waiting());
  out.gauge("corvantis_password_hashes_running", "Password hash computations running now.", app.hashing.running());
  // With a null access log the counter is left out of the output entirely rather than reported as
  // zero.
  if (access_log)
    out.counter("corvantis_access_log_dropped_total", "Access log lines dropped because the disk did not keep up.",
                access_log->dropped());
  write_state(out, app.store);
  return out.take();
}

}  // namespace cv::app
