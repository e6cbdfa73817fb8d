/*
 * Builds one counter row per route of the table, records each answered request and each refusal
 * into atomic counters, and writes them out as metric families at scrape time. The constructor
 * fixes the row order: one row per route in table order, then a GET row and a POST row labelled
 * "unmatched". index_of finds a route's row from its offset into the span, so rows_ and routes_
 * must stay in step. answered() writes into one lane of a row, and write() adds the lanes up and
 * leaves out zero counts.
 */
#include "http/frame_metrics.h"

namespace cv::http {
namespace {

// The order must follow RefusalKind, since write() labels refused_[i] with REFUSAL_LABELS[i].
constexpr std::string_view REFUSAL_LABELS[REFUSAL_KINDS] = {
    "header_too_large", "body_too_large", "buffers_full", "not_implemented", "bad_request", "accept_failed",
};

}  // namespace

std::string route_pattern(const Route& r) {
  std::string p(r.path);
  switch (r.match) {
    case Match::Exact: break;
    case Match::Id: p += "{id}"; break;
    case Match::IdAction: p += "{id}/{action}"; break;
    case Match::Static: p += "{file}"; break;
    case Match::IdThen: p.replace(p.find('*'), 1, "{id}"); break;
    case Match::Segment: p += "{token}"; break;
  }
  return p;
}

FrameMetrics::FrameMetrics(std::span<const Route> routes, bool count_requests)
    : routes_(routes), count_requests_(count_requests) {
  // Rows are pushed in table order so that row i belongs to routes_[i], which index_of relies on.
  for (const Route& r : routes_) {
    rows_.push_back(std::make_unique<PerRoute>());
    rows_.back()->pattern = route_pattern(r);
    rows_.back()->method = std::string(r.method);
  }
  // These land at index routes_.size() for GET and routes_.size() + 1 for POST.
  for (const char* method : {"GET", "POST"}) {
    rows_.push_back(std::make_unique<PerRoute>());
    rows_.back()->pattern = "unmatched";
    rows_.back()->method = method;
  }
}

// A route pointer inside the span maps to its offset. Anything else goes to an unmatched row, with
// POST picking the second one and every other method, including an empty one, the GET row. With 3
// routes, a null route with "POST" gives 4.
std::size_t FrameMetrics::index_of(const Route* route, std::string_view method) const {
  if (route && route >= routes_.data() && route < routes_.data() + routes_.size())
    return static_cast<std::size_t>(route - routes_.data());
  return routes_.size() + (method == "POST" ? 1 : 0);
}

// The rows are built even when requests are not counted, so this works in both modes. A non-null
// pointer from outside the table falls to the GET row and gives "unmatched".
std::string_view FrameMetrics::pattern_of(const Route* route) const {
  if (!route) return {};
  return rows_[index_of(route, {})]->pattern;
}

void FrameMetrics::answered(std::size_t lane, const Route* route, std::string_view method, int status,
                            std::chrono::nanoseconds took) {
  if (!count_requests_) return;
  // Any thread number is folded onto the lanes, e.g. lane 6 with 4 lanes writes lane 2.
  Counts& counts = rows_[index_of(route, method)]->lanes[lane % LANES];
  // A status outside 100–599 is not counted by status, but its duration is still observed.
  if (status >= FIRST_STATUS && status < FIRST_STATUS + STATUSES) counts.by_status[status - FIRST_STATUS].add();
  counts.durations.observe(took);
}

// Any status not listed here counts as BadRequest. AcceptFailed is never reached from here, only
// through refused().
void FrameMetrics::refused_with(int status) {
  switch (status) {
    case 431: refused(RefusalKind::HeaderTooLarge); break;
    case 413: refused(RefusalKind::BodyTooLarge); break;
    case 503: refused(RefusalKind::BuffersFull); break;
    case 501: refused(RefusalKind::NotImplemented); break;
    default: refused(RefusalKind::BadRequest); break;
  }
}

void FrameMetrics::write(metrics::Exposition& out) const {
  out.gauge("corvantis_http_open_connections", "Client connections open now.", open_connections());
  out.family("corvantis_http_refused_total", "counter",
             "Requests and connections the HTTP frame refused itself, by reason.");
  // Every reason is written, even at zero, whether or not requests are counted.
  for (std::size_t i = 0; i < REFUSAL_KINDS; ++i)
    out.sample("corvantis_http_refused_total", {{"reason", REFUSAL_LABELS[i]}}, refused_[i].value());
  if (!count_requests_) return;
  out.family("corvantis_http_requests_total", "counter",
             "Requests answered through the route table, by route pattern, method and status.");
  // Every status in 100–599 has three digits. For 404 the three steps give '4', '0', '4'.
  char status[4];
  for (const auto& row : rows_) {
    for (int i = 0; i < STATUSES; ++i) {
      std::uint64_t n = 0;
      for (const Counts& c : row->lanes) n += c.by_status[i].value();
      // Only the statuses a route has actually answered appear, which keeps a scrape small.
      if (n == 0) continue;
      int s = FIRST_STATUS + i;
      status[0] = static_cast<char>('0' + s / 100);
      status[1] = static_cast<char>('0' + s / 10 % 10);
      status[2] = static_cast<char>('0' + s % 10);
      out.sample("corvantis_http_requests_total",
                 {{"route", row->pattern}, {"method", row->method}, {"status", std::string_view(status, 3)}}, n);
    }
  }
  out.family("corvantis_http_request_duration_seconds", "histogram",
             "Time from a request's complete header to the last byte of its answer handed to the system.");
  // Routes not asked yet are left out: a scrape stays small.
  for (const auto& row : rows_) {
    metrics::Histogram::Snapshot durations;
    for (const Counts& c : row->lanes) durations.add(c.durations.snapshot());
    if (durations.buckets.back() > 0)
      out.histogram("corvantis_http_request_duration_seconds", {{"route", row->pattern}, {"method", row->method}},
                    durations);
  }
}

}  // namespace cv::http
