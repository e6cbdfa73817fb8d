/*
 * Checks the histogram's quantiles against known samples, the route keys that group requests, and
 * how RouteStats keeps races apart from failures. Stats recorded separately are then merged and
 * read as one set of samples.
 */
#include "latency_histogram.h"
#include "route_stats.h"

#include <gtest/gtest.h>

namespace cv::city {
namespace {

TEST(LatencyHistogram, QuantilesWithinABucketOfTheTruth) {
  LatencyHistogram h;
  EXPECT_EQ(h.quantile_micros(0.99), 0);
  for (int v = 1; v <= 100000; ++v) h.add(v);
  EXPECT_EQ(h.count(), 100000u);
  EXPECT_EQ(h.max_micros(), 100000);
  struct Case {
    double q;
    double truth;
  } cases[] = {{0.5, 50000}, {0.95, 95000}, {0.99, 99000}, {1.0, 100000}};
  for (const auto& c : cases) {
    // For q 0.5 the rank is 50000, so the answer is the upper edge of the bucket holding 50000, at
    // most one bucket width above the truth.
    const double got = static_cast<double>(h.quantile_micros(c.q));
    EXPECT_GE(got, c.truth) << c.q;  // the upper edge of the bucket: never below
    EXPECT_LE(got, c.truth * 1.016) << c.q;
  }
  LatencyHistogram small;
  for (int v : {3, 3, 7}) small.add(v);
  // Rank ceil(0.5*3) is 2, which falls in the bucket of 3; values below 64 have a bucket each.
  EXPECT_EQ(small.quantile_micros(0.5), 3);  // small values are exact
  EXPECT_EQ(small.quantile_micros(1.0), 7);
  h.merge(small);
  EXPECT_EQ(h.count(), 100003u);
  // The rank is at least 1 even for q 0, so this gives the smallest sample of all, 1.
  EXPECT_EQ(h.quantile_micros(0.0), 1);
}

TEST(RouteKey, IdsAndQueriesAreNormalised) {
  struct Case {
    const char* method;
    const char* target;
    const char* key;
  } cases[] = {
      {"GET", "/api/trip/17", "GET /api/trip/{id}"},
      {"POST", "/api/trip/17/accept", "POST /api/trip/{id}/accept"},
      {"POST", "/api/food/orders/3/claim", "POST /api/food/orders/{id}/claim"},
      {"GET", "/api/messages/-4", "GET /api/messages/{id}"},
      {"GET", "/api/positions?box=39.1,-77.2,39.2,-77.1", "GET /api/positions?box"},
      {"GET", "/api/flights/search?from=IAD&to=JFK&date=2026-01-01", "GET /api/flights/search?from&to&date"},
      {"GET", "/static/", "GET /static/"},
      {"GET", "/", "GET /"},
      {"GET", "/api/me", "GET /api/me"},
  };
  // Numeric segments, negative ones too, become {id}, and a query keeps only its names, so one key
  // gathers every request of a route.
  for (const auto& c : cases) EXPECT_EQ(route_key(c.method, c.target), c.key) << c.target;
}

TEST(RouteStats, RefusalsByRaceAreNotFailures) {
  RouteStats s;
  s.record("POST /api/trip/{id}/accept", 1000, 200, Outcome::Ok);
  s.record("POST /api/trip/{id}/accept", 2000, 403, Outcome::Refused);
  s.record("POST /api/trip/{id}/accept", 0, 0, Outcome::Failed);
  const auto& r = s.routes().at("POST /api/trip/{id}/accept");
  // The request with status 0 adds no latency sample, yet it counts in statuses and in the total.
  EXPECT_EQ(r.latency.count(), 2u);  // no answer, no latency
  EXPECT_EQ(r.statuses.at(403), 1u);
  EXPECT_EQ(r.statuses.at(0), 1u);
  EXPECT_EQ(s.total(), 3u);
  EXPECT_EQ(s.refused(), 1u);
  EXPECT_EQ(s.failed(), 1u);
}

// Each thread of a run records its own requests; the report's percentiles
// are those of all samples together, not an average of the threads'.
TEST(RouteStats, ThreadsMergeIntoOneSetOfSamples) {
  RouteStats fast, slow, merged;
  for (int i = 0; i < 98; ++i) fast.record("GET /api/me", 1000, 200, Outcome::Ok);
  fast.record("GET /api/me", 0, 0, Outcome::Failed);
  for (int i = 0; i < 2; ++i) slow.record("GET /api/me", 500000, 200, Outcome::Ok);
  slow.record("GET /api/me", 900, 409, Outcome::Refused);
  slow.record("GET /api/trip/{id}", 700, 200, Outcome::Ok);
  merged.merge(fast);
  merged.merge(slow);
  const auto& me = merged.routes().at("GET /api/me");
  EXPECT_EQ(me.latency.count(), 101u);
  // Rank ceil(0.97*101) is 98. The 900 sample and the 98 samples of 1000 reach 99 in the bucket of
  // 1000, whose upper edge is 1007.
  EXPECT_LE(me.latency.quantile_micros(0.97), 1016);  // 98 of 101 samples are 1 ms
  // Rank 100 lies past those 99 samples, in the bucket of 500000, whose edge is capped at the
  // maximum.
  EXPECT_EQ(me.latency.quantile_micros(0.99), 500000);
  EXPECT_EQ(me.latency.max_micros(), 500000);
  EXPECT_EQ(me.statuses.at(0), 1u);
  EXPECT_EQ(me.statuses.at(409), 1u);
  EXPECT_EQ(me.failed, 1u);
  EXPECT_EQ(me.refused, 1u);
  EXPECT_EQ(merged.routes().at("GET /api/trip/{id}").latency.count(), 1u);
  EXPECT_EQ(merged.total(), 103u);
  EXPECT_EQ(merged.failed(), 1u);
  EXPECT_EQ(merged.refused(), 1u);
}

}  // namespace
}  // namespace cv::city
