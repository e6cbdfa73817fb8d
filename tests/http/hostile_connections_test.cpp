// What hostile or merely heavy clients can hold of the real server: many
// idle and half-sent connections, stalled stages of a request, the open-file
// limit, unfinished bodies, a flood of sign-ins. Each time the server goes
// on answering everyone else.
#include "http/hostile_support.h"
#include "support/checks.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cv::test {
namespace {

const std::string HEALTH = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";

bool one_answer(const std::string& r) { return has_answers(r, 1); }

// The first line the server sent on p.
std::string first_line(Peer& p) {
  p.read_until([](const std::string& r) { return r.find("\r\n") != std::string::npos; });
  return p.received.substr(0, p.received.find("\r\n"));
}

TEST(Hostile, IdleAndSlowlorisConnectionsLeaveHealthAnswering) {
  raise_own_open_files();
  TestServer s;  // default timeouts: nothing held here runs out of time during the test
  std::vector<Peer> idle, slow;
  for (int i = 0; i < 2000; ++i) {
    idle.emplace_back(s.port());
    if (i % 2 == 0) idle.back().send(HEALTH);  // half of them idle after one answer
  }
  for (int i = 0; i < 500; ++i) {
    slow.emplace_back(s.port());
    slow.back().send("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  for (auto& p : slow) p.send("a\r\nX-Slower: ");  // a little more, still no end of the header
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.get("/api/health").status, 200);
  // The held connections are served, not dropped.
  for (std::size_t i = 0; i < idle.size(); i += 2) ASSERT_TRUE(idle[i].read_until(one_answer)) << "connection " << i;
  for (std::size_t i : {std::size_t{1}, idle.size() - 1}) {
    idle[i].send(HEALTH);
    EXPECT_TRUE(idle[i].read_until(one_answer)) << "connection " << i;
  }
  slow.back().send("b\r\n\r\n");
  EXPECT_TRUE(slow.back().read_until(one_answer));
  EXPECT_EQ(statuses(slow.back().received), std::vector<int>{200});
}

TEST(Hostile, StalledConnectionsAreClosedByTheirTimeouts) {
  ServerOptions o;
  o.env["CORVANTIS_TEST_TIMEOUT_MS"] = "300";
  TestServer s(o);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> answers;  // what arrives before the close
  } cases[] = {
      {"a connection that sends nothing", "", {}},
      {"a header that never ends", "GET /api/health HTTP/1.1\r\nHost: x\r\n", {}},
      {"a body that stops after 12 of 100 bytes", "POST /api/login HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"email\": \"a",
       {}},
      {"a keep-alive connection left idle", HEALTH, {200}},
      {"a second request that never ends", HEALTH + "GET /api/health HTTP/1.1\r\n", {200}},
  };
  std::vector<Peer> peers;
  for (const auto& c : cases) {
    peers.emplace_back(s.port());
    peers.back().send(c.bytes);
  }
  for (std::size_t i = 0; i < peers.size(); ++i) {
    EXPECT_TRUE(peers[i].read_to_close()) << cases[i].what;
    EXPECT_EQ(statuses(peers[i].received), cases[i].answers) << cases[i].what;
  }
  EXPECT_EQ(s.get("/api/health").status, 200);
}

TEST(Hostile, AClientThatTakesNoAnswersIsClosedByTheSendTimeout) {
  ServerOptions o;
  o.env["CORVANTIS_TEST_TIMEOUT_MS"] = "300";
  TestServer s(o);
  Peer p(s.port(), 4096);
  std::string many;
  for (int i = 0; i < 64; ++i) many += "GET /api/mapdata HTTP/1.1\r\n\r\n";  // tens of megabytes of answers
  p.send(many);
  EXPECT_TRUE(eventually([&] { return s.stderr_text().find("within the send timeout") != std::string::npos; }));
  EXPECT_TRUE(p.read_to_close());
  EXPECT_LT(statuses(p.received).size(), 64u);
  EXPECT_EQ(s.get("/api/health").status, 200);
}

TEST(Hostile, OpenFileLimit) {
  if (server_is_windows()) GTEST_SKIP() << "Windows has no open-file limit to raise or to reach";
  const std::uint64_t hard = raise_own_open_files();
  ASSERT_GE(hard, 1024u) << "the test needs a hard open-file limit of at least 1024";
  {
    // A soft limit below what the test holds: the server raises it to the hard one.
    ServerOptions o;
    o.open_files = {{64, std::min<std::uint64_t>(hard, 4096)}};
    TestServer s(o);
    std::vector<Peer> peers;
    for (int i = 0; i < 300; ++i) {
      peers.emplace_back(s.port());
      peers.back().send(HEALTH);
    }
    for (std::size_t i = 0; i < peers.size(); ++i) ASSERT_TRUE(peers[i].read_until(one_answer)) << "connection " << i;
  }
  // No room to raise: the server runs out of descriptors, keeps serving the
  // connections it has, reports it once, and takes new ones when some free up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own checks open descriptors (UBSan's type check makes a
  // pipe for each new type it meets), which a process that has run out of
  // them cannot do: they would report a fault of their own.
  GTEST_SKIP() << "running out of descriptors is left to the build without sanitizers";
#endif
  ServerOptions o;
  o.open_files = {{64, 64}};
  TestServer s(o);
  std::vector<Peer> peers;
  for (int i = 0; i < 200; ++i) {
    peers.emplace_back(s.port());
    peers.back().send(HEALTH);
  }
  ASSERT_TRUE(eventually([&] { return s.stderr_text().find("accept failed") != std::string::npos; }));
  ASSERT_TRUE(peers.front().read_until(one_answer));
  peers.front().send(HEALTH);
  EXPECT_TRUE(peers.front().read_until([](const std::string& r) { return has_answers(r, 2); }));
  peers.clear();
  EXPECT_EQ(s.get("/api/health").status, 200);
  std::string err = s.stderr_text();
  std::size_t reports = 0;
  for (auto at = err.find("accept failed"); at != std::string::npos; at = err.find("accept failed", at + 1)) ++reports;
  EXPECT_EQ(reports, 1u) << err;
}

TEST(Hostile, UnfinishedBodiesShareACapOfBufferedBytes) {
  TestServer s;
  // 16 MiB each against 256 MiB in all, of which bodies leave 16 MiB to headers.
  const std::string declared = "POST /api/login HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 16777216\r\n\r\n";
  std::vector<Peer> peers;
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    peers.emplace_back(s.port());
    peers.back().send(declared);
    lines.push_back(first_line(peers.back()));
  }
  for (int i = 0; i < 14; ++i) EXPECT_EQ(lines[i], "HTTP/1.1 100 Continue") << i;
  for (int i = 16; i < 20; ++i) EXPECT_EQ(lines[i], "HTTP/1.1 503 Service Unavailable") << i;
  EXPECT_EQ(s.get("/api/health").status, 200);
  // Connections that end give their share back.
  while (peers.size() > 15) peers.pop_back();
  peers.front().close();
  EXPECT_TRUE(eventually([&] {
    Peer p(s.port());
    p.send(declared);
    return first_line(p) == "HTTP/1.1 100 Continue";
  }));
}

// While writes wait for the database's write lock (held here by another
// process), reads on every I/O thread still answer: the writes wait on
// workers, and reads take no lock. The writes then finish once the lock is
// free, well within the store's 5 s busy timeout.
TEST(Hostile, WritesWaitingForTheStoreLeaveReadsAnswering) {
  TestServer s;
  const std::string token = s.signup("rider", "waits@example.com");
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::string sos_body = "{}";
  const std::string sos = "POST /api/safety/sos HTTP/1.1\r\n" + auth +
                          "Content-Length: " + std::to_string(sos_body.size()) + "\r\n\r\n" + sos_body;
  const std::string me = "GET /api/me HTTP/1.1\r\n" + auth + "\r\n";
  Db locker(s.db_path());
  locker.exec("BEGIN IMMEDIATE");
  // Connections go to the I/O threads in turn: four of each kind cover them.
  std::vector<Peer> writers, readers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back(s.port());
    writers.back().send(sos);
  }
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back(s.port());
    readers.back().send(me);
  }
  for (auto& r : readers) ASSERT_TRUE(r.read_until(one_answer)) << r.received;
  for (auto& w : writers) {
    w.pump(0ms);
    EXPECT_EQ(w.received, "") << "a write finished while the lock was held";
  }
  locker.exec("ROLLBACK");
  for (auto& r : readers) EXPECT_EQ(statuses(r.received), std::vector<int>{200});
  for (auto& w : writers) {
    ASSERT_TRUE(w.read_until(one_answer));
    EXPECT_EQ(statuses(w.received), std::vector<int>{201}) << w.received;
  }
}

TEST(Hostile, ASignInFloodLeavesOtherRoutesAnswering) {
  TestServer s;
  const std::string token = s.signup("rider", "flood@example.com");
  const std::string body = R"({"email": "flood@example.com", "password": "wrong password"})";
  const std::string login =
      "POST /api/login HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, other{0};
  std::thread flood([&] {
    std::vector<Peer> peers;
    for (int i = 0; i < 64; ++i) {
      peers.emplace_back(s.port());
      peers.back().send(login);
    }
    std::vector<pollfd> fds;
    for (auto& p : peers) fds.push_back({p.fd(), POLLIN, 0});
    while (!stop) {
      ::poll(fds.data(), fds.size(), 50);
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (!(fds[i].revents & POLLIN) || !peers[i].pump(0ms)) continue;
        for (int st : statuses(peers[i].received)) ++(st == 401 ? refused : other);
        if (!has_answers(peers[i].received, 1)) continue;
        peers[i].received.clear();
        peers[i].send(login);
      }
    }
  });
  ASSERT_TRUE(eventually([&] { return refused > 0; }));
  const std::string me = "GET /api/me HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  Peer p(s.port());
  for (std::size_t i = 1; i <= 20; ++i) {
    p.send(me);
    ASSERT_TRUE(p.read_until([i](const std::string& r) { return has_answers(r, i); }, 30s)) << "request " << i;
  }
  stop = true;
  flood.join();
  EXPECT_EQ(statuses(p.received), std::vector<int>(20, 200));
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace cv::test
