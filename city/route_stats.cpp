/*
 * Turns a request's method and target into a route key, and keeps per-route counts for one thread.
 * record files every call in the total, adds latency only when there was an answer, and counts
 * statuses only for outcomes other than Ok. merge folds another thread's routes and totals into
 * these.
 */
#include "route_stats.h"

#include <algorithm>

namespace cv::city {
namespace {

// A lone sign or an empty segment is not numeric, so "-" stays as text.
bool numeric(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string route_key(std::string_view method, std::string_view target) {
  std::string key(method);
  key += ' ';
  const auto qmark = target.find('?');
  std::string_view path = target.substr(0, qmark);
  std::size_t start = 0;
  while (start < path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const auto seg = path.substr(start, slash - start);
    if (start > 0) key += '/';
    // For "/api/trip/17" the segments are "", "api", "trip" and "17". The empty first segment adds
    // nothing and "17" becomes {id}, so the path part is "/api/trip/{id}".
    key += numeric(seg) ? std::string_view("{id}") : seg;
    start = slash + 1;
    // The loop ends before the empty segment after a final slash, so that slash is added here.
    if (slash == path.size() - 1) key += '/';  // a trailing "/" stays
  }
  if (qmark != std::string_view::npos) {
    std::string_view query = target.substr(qmark + 1);
    char sep = '?';
    while (!query.empty()) {
      auto amp = query.find('&');
      auto pair = query.substr(0, amp);
      key += sep;
      // Only the name before '=' is kept, so "?box=1,2,3,4&z=5" becomes "?box&z".
      key += pair.substr(0, pair.find('='));
      sep = '&';
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return key;
}

void RouteStats::record(const std::string& key, std::int64_t micros, int status, Outcome outcome) {
  RouteRecord& r = routes_[key];
  total_.fetch_add(1, std::memory_order_relaxed);
  if (status != 0) r.latency.add(micros);
  if (outcome != Outcome::Ok) r.statuses[status] += 1;
  if (outcome == Outcome::Refused) {
    r.refused += 1;
    refused_.fetch_add(1, std::memory_order_relaxed);
  } else if (outcome == Outcome::Failed) {
    r.failed += 1;
    failed_.fetch_add(1, std::memory_order_relaxed);
  }
}

void RouteStats::merge(const RouteStats& other) {
  for (const auto& [key, theirs] : other.routes_) {
    RouteRecord& r = routes_[key];
    r.latency.merge(theirs.latency);
    for (const auto& [status, n] : theirs.statuses) r.statuses[status] += n;
    r.refused += theirs.refused;
    r.failed += theirs.failed;
  }
  total_.fetch_add(other.total(), std::memory_order_relaxed);
  failed_.fetch_add(other.failed(), std::memory_order_relaxed);
  refused_.fetch_add(other.refused(), std::memory_order_relaxed);
}

}  // namespace cv::city
