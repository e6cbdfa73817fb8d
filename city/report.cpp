/*
 * Builds the end-of-run report. report_json gathers the options, the per-route request statistics,
 * the trip ledger, the app tallies and the process samples into one JSON object. report_table
 * formats that object, not the World, so the table and the --report file show the same figures.
 * report_table reads members with at(), so it relies on every member report_json writes.
 */
#include "report.h"

#include <boost/json.hpp>

#include <cstdio>

namespace cv::city {
namespace json = boost::json;
namespace {

// Histograms hold microseconds and the report shows milliseconds: 1500 becomes 1.5.
double ms(std::int64_t micros) { return static_cast<double>(micros) / 1000.0; }

// Count, median, 95th and 99th percentile and maximum of one histogram, in ms.
json::object latency(const LatencyHistogram& h) {
  return {{"count", h.count()},
          {"p50_ms", ms(h.quantile_micros(0.50))},
          {"p95_ms", ms(h.quantile_micros(0.95))},
          {"p99_ms", ms(h.quantile_micros(0.99))},
          {"max_ms", ms(h.max_micros())}};
}

// The change between two samples. cpu_cores is CPU seconds per wall second, so 30 CPU s over a 60
// s run is 0.5 cores. A missing sample gives JSON null. The peak is the larger of the tracked peak
// and the final resident size.
json::value process(const std::optional<ProcessSample>& a, const std::optional<ProcessSample>& b, double seconds,
                    double peak) {
  if (!a || !b) return nullptr;
  const double cpu = b->cpu_seconds - a->cpu_seconds;
  return json::object{{"cpu_seconds", cpu},
                      {"cpu_cores", seconds > 0 ? cpu / seconds : 0},
                      {"rss_mb", b->rss_mb},
                      {"peak_rss_mb", std::max(peak, b->rss_mb)}};
}

// printf fixed-point with the given number of decimals: 0.5 with 2 prints 0.50.
std::string fixed(double v, int decimals = 1) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Reads an integer or a double member alike as a double.
double num(const json::value& v) { return v.to_number<double>(); }

}  // namespace

json::object report_json(const World& w, const RunFacts& f) {
  const auto& o = w.opts;
  json::object r;
  r["url"] = o.url;
  r["apps"] = {{"drivers", o.drivers}, {"riders", o.riders}, {"consoles", o.consoles}};
  r["settings"] = {{"trips_per_minute", o.trips_per_minute}, {"minutes", o.minutes},   {"seed", o.seed},
                   {"decline_share", o.decline_share},       {"cancel_share", o.cancel_share},
                   {"message_share", o.message_share},       {"food_per_minute", o.food_per_minute},
                   {"ignore_share", o.ignore_share},         {"quote_share", o.quote_share},
                   {"box_km", o.box_km},                     {"pace", o.pace}};
  r["seconds"] = f.seconds;
  r["interrupted"] = f.interrupted;

  json::array routes;
  // One entry per route key, with its latency figures and its failures by status.
  for (const auto& [key, rec] : w.stats.routes()) {
    json::object e = latency(rec.latency);
    e["route"] = key;
    json::object errors;
    // Status 0 is keyed "no answer"; every other status by its code, for example "503".
    for (const auto& [status, n] : rec.statuses) errors[status == 0 ? "no answer" : std::to_string(status)] = n;
    e["errors"] = std::move(errors);
    e["refused_by_race"] = rec.refused;
    e["failed"] = rec.failed;
    routes.push_back(std::move(e));
  }
  r["routes"] = std::move(routes);
  // per_second is 0 for a zero-length run instead of a division by zero.
  r["requests"] = {{"total", w.stats.total()},
                   {"per_second", f.seconds > 0 ? static_cast<double>(w.stats.total()) / f.seconds : 0},
                   {"failed", w.stats.failed()},
                   {"refused_by_race", w.stats.refused()},
                   {"retried_after_idle_close", w.http.retries},
                   {"connect", latency(w.http.connect_latency)},
                   {"connect_failures", w.http.connect_failures},
                   {"late_ticks", w.tallies.late_ticks}};

  json::object trips;
  // One member per event name, indexed by the event's position in EVENT_NAMES; the per_minute rows
  // use the same order.
  for (std::size_t e = 0; e < EVENT_NAMES.size(); ++e) trips[EVENT_NAMES[e]] = w.ledger.total(static_cast<Event>(e));
  trips["unsettled"] = w.ledger.unsettled();
  trips["skipped_no_idle_rider"] = w.tallies.requests_skipped;
  json::array minutes;
  const auto per_minute = w.ledger.per_minute();
  for (std::size_t m = 0; m < per_minute.size(); ++m) {
    json::object row{{"minute", m}};
    for (std::size_t e = 0; e < EVENT_NAMES.size(); ++e) row[EVENT_NAMES[e]] = per_minute[m][e];
    minutes.push_back(std::move(row));
  }
  trips["per_minute"] = std::move(minutes);
  trips["request_to_offer"] = latency(w.ledger.request_to_offer());
  trips["offer_to_accept"] = latency(w.ledger.offer_to_accept());
  trips["accept_to_arrival"] = latency(w.ledger.accept_to_arrival());
  trips["quotes"] = w.tallies.quotes;
  trips["offers_expired"] = w.tallies.offers_expired;
  // Means over the counted pickups; with none they are 0.
  const double n = static_cast<double>(w.tallies.pickups);
  trips["pickup"] = {{"count", w.tallies.pickups},
                     {"mean_m", n > 0 ? w.tallies.pickup_m / n : 0},
                     {"mean_s", n > 0 ? w.tallies.pickup_s / n : 0}};
  r["trips"] = std::move(trips);
  r["services"] = {{"food_ordered", w.tallies.food_ordered},
                   {"food_delivered", w.tallies.food_delivered},
                   {"messages", w.tallies.messages},
                   {"ratings", w.tallies.ratings}};

  // Null when either server sample is missing.
  r["server"] = process(f.server_start, f.server_end, f.seconds, f.server_peak_rss_mb);
  if (f.server_pid) r["server_pid"] = *f.server_pid;
  // self_start and self_end are always present, so process() returns an object here. Passing a
  // peak of 0 makes its peak the final resident size.
  json::object self = process(f.self_start, f.self_end, f.seconds, 0).as_object();
  const double apps = o.drivers + o.riders + o.consoles;
  // Scales this program's cost to a thousand apps: 0.5 cores for 500 apps gives 1.0.
  self["cpu_cores_per_1000_apps"] = apps > 0 ? num(self["cpu_cores"]) * 1000 / apps : 0;
  self["program_faults"] = w.tallies.program_faults;
  r["program"] = std::move(self);
  return r;
}

std::string report_table(const json::object& r) {
  std::string out;
  char line[256];
  // Heading of the route table; the widths match the row format below.
  std::snprintf(line, sizeof line, "%-40s %9s %8s %8s %8s %8s  %s\n", "route", "count", "p50 ms", "p95 ms", "p99 ms",
                "max ms", "errors");
  out += line;
  for (const auto& v : r.at("routes").as_array()) {
    const auto& e = v.as_object();
    std::string errors;
    // Status counts joined as status:count, for example "404:3 no answer:1".
    for (const auto& [status, n] : e.at("errors").as_object()) {
      if (!errors.empty()) errors += ' ';
      errors.append(status.data(), status.size());
      errors += ':';
      errors += std::to_string(n.as_uint64());
    }
    if (e.at("refused_by_race").as_uint64() > 0)
      errors += " (" + std::to_string(e.at("refused_by_race").as_uint64()) + " refused by a race)";
    std::snprintf(line, sizeof line, "%-40s %9llu %8s %8s %8s %8s  %s\n", std::string(e.at("route").as_string()).c_str(),
                  static_cast<unsigned long long>(e.at("count").as_uint64()), fixed(num(e.at("p50_ms"))).c_str(),
                  fixed(num(e.at("p95_ms"))).c_str(), fixed(num(e.at("p99_ms"))).c_str(),
                  fixed(num(e.at("max_ms"))).c_str(), errors.c_str());
    out += line;
  }
  const auto& q = r.at("requests").as_object();
  out += "\nrequests " + std::to_string(q.at("total").as_uint64()) + " (" + fixed(num(q.at("per_second"))) +
         "/s), failed " + std::to_string(q.at("failed").as_uint64()) + ", refused by a race " +
         std::to_string(q.at("refused_by_race").as_uint64()) + ", late polls " +
         std::to_string(q.at("late_ticks").as_uint64()) + "\n";

  const auto& t = r.at("trips").as_object();
  out += "\nminute";
  for (const char* name : EVENT_NAMES) out += std::string("  ") + name;
  out += "\n";
  for (const auto& v : t.at("per_minute").as_array()) {
    const auto& row = v.as_object();
    // Each count is padded to the width of its event name so the columns sit under the heading.
    std::snprintf(line, sizeof line, "%6llu", static_cast<unsigned long long>(row.at("minute").as_uint64()));
    out += line;
    for (const char* name : EVENT_NAMES) {
      std::snprintf(line, sizeof line, "  %*llu", static_cast<int>(std::char_traits<char>::length(name)),
                    static_cast<unsigned long long>(row.at(name).as_uint64()));
      out += line;
    }
    out += "\n";
  }
  out += "total ";
  for (const char* name : EVENT_NAMES) out += "  " + std::string(name) + " " + std::to_string(t.at(name).as_uint64());
  out += "  unsettled " + std::to_string(t.at("unsettled").as_uint64()) + "\n";
  for (const char* step : {"request_to_offer", "offer_to_accept", "accept_to_arrival"}) {
    const auto& h = t.at(step).as_object();
    std::snprintf(line, sizeof line, "%-18s p50 %8s ms  p95 %8s ms  max %8s ms  (%llu trips)\n", step,
                  fixed(num(h.at("p50_ms"))).c_str(), fixed(num(h.at("p95_ms"))).c_str(),
                  fixed(num(h.at("max_ms"))).c_str(), static_cast<unsigned long long>(h.at("count").as_uint64()));
    out += line;
  }
  const auto& pk = t.at("pickup").as_object();
  out += "pickups " + std::to_string(pk.at("count").as_uint64()) + ": mean " + fixed(num(pk.at("mean_m"))) +
         " m driven in " + fixed(num(pk.at("mean_s"))) + " s; offers expired " +
         std::to_string(t.at("offers_expired").as_uint64()) + "; quotes " + std::to_string(t.at("quotes").as_uint64()) +
         "\n";
  const auto& s = r.at("services").as_object();
  out += "food ordered " + std::to_string(s.at("food_ordered").as_uint64()) + ", delivered " +
         std::to_string(s.at("food_delivered").as_uint64()) + "; messages " +
         std::to_string(s.at("messages").as_uint64()) + "; ratings " + std::to_string(s.at("ratings").as_uint64()) +
         "\n\n";
  // A null from process() means no server figures were taken.
  if (const auto& srv = r.at("server"); srv.is_object()) {
    const auto& p = srv.as_object();
    out += "server: " + fixed(num(p.at("cpu_seconds"))) + " CPU s (" + fixed(num(p.at("cpu_cores")), 2) +
           " cores), resident " + fixed(num(p.at("rss_mb"))) + " MB, peak " + fixed(num(p.at("peak_rss_mb"))) +
           " MB\n";
  } else {
    out += "server: not on this machine (or not found), no CPU or memory figures\n";
  }
  const auto& p = r.at("program").as_object();
  out += "this program: " + fixed(num(p.at("cpu_seconds"))) + " CPU s (" + fixed(num(p.at("cpu_cores")), 2) +
         " cores, " + fixed(num(p.at("cpu_cores_per_1000_apps")), 3) + " per 1000 apps), resident " +
         fixed(num(p.at("rss_mb"))) + " MB\n";
  return out;
}

}  // namespace cv::city
