// HAProxy in front of the servers, configured as scripts/cluster.sh does: a
// server that has ended is passed over (a connection it refuses is sent to
// another, before and after the health check marks it down), and one started
// again on its port takes requests once more.
#include "cluster/cluster_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace cv::test {
namespace {

// The count of answered GET /api/me with status 200 in a /metrics text.
long long me_answers(const std::string& metrics) {
  const std::string series = R"(corvantis_http_requests_total{route="/api/me",method="GET",status="200"} )";
  const std::size_t at = metrics.find(series);
  return at == std::string::npos ? 0 : std::stoll(metrics.substr(at + series.size()));
}

TEST_F(Cluster, HaproxyPassesOverAKilledProcess) {
  const std::string token = haproxy().signup("rider", "alone@cluster.test");
  kill(0);
  const long long before = me_answers(metrics(1));
  constexpr int REQUESTS = 12;  // none may fail, whether or not a check has marked it down yet
  for (int i = 0; i < REQUESTS; ++i) {
    const Response r = haproxy().get("/api/me", token);
    ASSERT_EQ(r.status, 200) << "request " << i << ": " << r.body;
  }
  // A request is counted once its answer has left: the count may follow the answer by a moment.
  long long counted = 0;
  const auto counted_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((counted = me_answers(metrics(1)) - before) < REQUESTS && std::chrono::steady_clock::now() < counted_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counted, REQUESTS) << "answered by a process other than the one left";

  // Started again on its port: HAProxy hands it requests once its check passes.
  start_process(0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  long long again = 0;
  while (again == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(haproxy().get("/api/me", token).status, 200);
    again = me_answers(metrics(0));
    if (again == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(again, 0) << "no request reached the restarted process within 60 s";
}

}  // namespace
}  // namespace cv::test
