#include "http/access_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cv::http {
namespace {

// I/O threads record into lanes of their own at once, more threads than
// lanes: every line reaches the file exactly once, whole.
TEST(AccessLogLanes, EveryLineFromEveryThreadWrittenOnce) {
  const auto path = std::filesystem::temp_directory_path() / ("access_lanes_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log");
  std::filesystem::remove(path);
  constexpr int THREADS = AccessLog::LANES + 2, EACH = 3000;
  {
    AccessLog log(path.string());
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < EACH; ++i) {
          AccessEntry e;
          e.at = std::chrono::system_clock::now();
          e.method = "GET";
          e.route = "/api/me";
          e.path = "/api/me";
          e.status = 200;
          e.account = static_cast<std::int64_t>(t) * EACH + i + 1;
          log.record(static_cast<std::size_t>(t), std::move(e));
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(log.dropped(), 0u);
  }  // the log writes what is queued before it ends
  std::ifstream in(path);
  std::set<std::int64_t> accounts;
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    const auto at = line.find("\"account\":");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(line.back(), '}') << line;
    accounts.insert(std::stoll(line.substr(at + 10)));
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(THREADS * EACH));
  EXPECT_EQ(accounts.size(), static_cast<std::size_t>(THREADS * EACH));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace cv::http
