// The graceful stop: under load every request gets its whole answer or none
// (never part of one), every acknowledged write is in the database, the
// server ends with status 0 within its limit and leaves the file whole and
// checkpointed; a second signal, or the limit running out, ends it anyway.
#include "http/ops_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace cv::test {
namespace {

TEST(Stop, UnderLoadEveryAnswerIsWholeAndEveryAcknowledgedWriteKept) {
  if (server_is_windows()) GTEST_SKIP() << "stop signals are Linux's; the Windows console events are not sent under Wine";
  constexpr int STOP_SECONDS = 20;
  ServerOptions o;
  o.env["CORVANTIS_STOP_SECONDS"] = std::to_string(STOP_SECONDS);
  TestServer s(o);
  const std::string token = s.signup("rider", "stop.load@example.com");
  const std::int64_t peer_id = s.get("/api/me", s.signup("rider", "stop.peer@example.com")).json().at("id").as_int64();

  std::atomic<int> answered{0}, cut{0};
  std::mutex mu;
  std::set<std::int64_t> acknowledged;
  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, c] {
      // Each client reconnects until the server no longer takes connections.
      for (;;) {
        std::optional<Peer> peer;
        try {
          peer.emplace(s.port());
        } catch (const std::exception&) {
          return;
        }
        for (int i = 0;; ++i) {
          const bool write = (c + i) % 2 == 0;
          Exchange e = round_trip(*peer, write ? request_text("POST", "/api/messages", token,
                                                            "{\"to\": " + std::to_string(peer_id) + ", \"body\": \"m\"}")
                                             : request_text("GET", "/api/health"));
          if (e.outcome == Outcome::Cut) ++cut;
          if (e.outcome != Outcome::Complete) break;
          ++answered;
          if (write && e.status == 201) {
            std::lock_guard<std::mutex> hold(mu);
            acknowledged.insert(created_id(e.body));
          }
        }
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return answered >= 300; }));
  s.signal(SIGTERM);
  const auto status = s.wait_exit(std::chrono::seconds(STOP_SECONDS + 30));
  for (auto& t : clients) t.join();
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 0) << s.stderr_text();
  EXPECT_EQ(cut, 0);
  EXPECT_NE(s.stderr_text().find("stopped by SIGTERM: every request answered, the database closed"), std::string::npos)
      << s.stderr_text();

  DbFile db(s.db_path());
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  std::set<std::int64_t> stored;
  for (std::int64_t id : acknowledged)
    if (db.integer("SELECT COUNT(*) FROM messages WHERE id=" + std::to_string(id)) == 1) stored.insert(id);
  EXPECT_EQ(stored.size(), acknowledged.size());
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM messages"), static_cast<std::int64_t>(acknowledged.size()))
      << "a write was made whose answer never left";
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(s.db_path() + "-wal", ec) * !ec, 0u) << "the write-ahead log was left behind";
}

// A request under way that never completes (its header half sent) holds the
// stop; then either a second signal or the end of the limit ends the server.
TEST(Stop, SecondSignalOrTheLimitEndsAStopThatWaits) {
  if (server_is_windows()) GTEST_SKIP() << "stop signals are Linux's";
  struct Case {
    const char* name;
    int stop_seconds;
    bool second_signal;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {"second signal", 600, true, 1, "SIGINT again: stopping at once"},
      {"limit reached", 1, false, 0, "after 1 s with 1 connection(s) still busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o;
    o.env["CORVANTIS_STOP_SECONDS"] = std::to_string(c.stop_seconds);
    TestServer s(o);
    Peer idle(s.port());
    Peer busy(s.port());
    busy.send("GET /api/health HTTP/1.1\r\nHost: x\r\n");
    ASSERT_EQ(s.get("/api/health").status, 200);  // both connections have been taken
    s.signal(SIGINT);
    ASSERT_TRUE(idle.read_to_close()) << "an idle connection stays open during a stop";
    EXPECT_EQ(idle.received, "");
    if (c.second_signal) {
      EXPECT_FALSE(s.wait_exit(std::chrono::milliseconds(0)).has_value()) << "the stop did not wait";
      s.signal(SIGINT);
    }
    auto status = s.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.exit_code) << s.stderr_text();
    EXPECT_NE(s.stderr_text().find(c.says), std::string::npos) << s.stderr_text();
    EXPECT_EQ(DbFile(s.db_path()).text("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace cv::test
