// corvantis-server's command line: --backup while a server writes (the copy
// holds every write acknowledged before it began, and a server started on it
// serves them), its failures, and --help and --version.
#include "http/ops_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// A writer thread posts messages over one connection while --backup runs against the same database
// file.
TEST(Backup, CopyTakenDuringWritesHoldsEveryAcknowledgedWriteAndServes) {
  TestServer s;
  const std::string token = s.signup("rider", "backup.writer@example.com");
  const std::int64_t peer = s.get("/api/me", s.signup("rider", "backup.peer@example.com")).json().at("id").as_int64();
  const std::string send = request_text("POST", "/api/messages", token,
                                        "{\"to\": " + std::to_string(peer) + ", \"body\": \"kept\"}");
  // Shared with the writer thread. It holds the id the server returned for the latest acknowledged
  // message.
  std::atomic<std::int64_t> last_acknowledged{0};
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    Peer p(s.port());
    while (writing) {
      Exchange e = round_trip(p, send);
      // Any failed or non-201 answer ends the writer, which freezes last_acknowledged and makes
      // the "after > before" check fail.
      if (e.outcome != Outcome::Complete || e.status != 201) return;
      last_acknowledged = created_id(e.body);
    }
  });
  // The row check further down counts rows with id <= before and expects exactly before. It holds
  // only when message ids run 1, 2, 3 … with no gaps.
  ASSERT_TRUE(eventually([&] { return last_acknowledged >= 50; }));
  const std::int64_t before = last_acknowledged;  // acknowledged before the backup began
  const std::string dir = make_temp_dir();
  const std::string copy = dir + "/copy.db";
  RunResult r = run_to_exit({{"CORVANTIS_DB", server_path_form(s.db_path())}}, 60000, "",
                            {"--backup", server_path_form(copy)});
  // Read after the backup process has exited, so a growth from before shows writes went on while
  // it ran.
  const std::int64_t after = last_acknowledged;
  writing = false;
  writer.join();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(after, before) << "the writes went on during the backup";
  // No .partial sibling may be left behind after a successful backup.
  EXPECT_FALSE(fs::exists(copy + ".partial"));
  {
    // The scope closes the file before a server is started on it.
    DbFile db(copy);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM messages WHERE id <= " + std::to_string(before)), before);
  }
  // A server on the copy serves the same data (the token is stored in it too).
  s.stop();
  ServerOptions on_copy;
  on_copy.use_existing_db = true;
  on_copy.db_path = copy;
  TestServer restored(on_copy);
  Response conv = restored.get("/api/messages/" + std::to_string(peer), token);
  ASSERT_EQ(conv.status, 200);
  // The bar is min(before, 100), so a listing of 100 messages passes even when more were written.
  EXPECT_GE(static_cast<std::int64_t>(conv.json().at("messages").as_array().size()), std::min<std::int64_t>(before, 100));
  fs::remove_all(dir);
}

// Each case must exit 1 with the common prefix and its own reason, create neither the target nor a
// .partial file, and leave the running server untouched.
TEST(Backup, FailuresSayWhyAndLeaveNoFile) {
  const std::string dir = make_temp_dir();
  std::ofstream(dir + "/text.db") << "not a database, only some words\n";
  TestServer s;  // a real database for the last case
  struct Case {
    const char* name;
    std::string database, file;
    const char* says;
  };
  const Case cases[] = {
      {"no database", dir + "/missing.db", dir + "/a.db", "cannot open the database"},
      {"not a database", dir + "/text.db", dir + "/b.db", "not a database"},
      {"no such folder", s.db_path(), dir + "/no/such/folder/c.db", "cannot open the backup"},
      {"the database itself", s.db_path(), s.db_path(), "would replace the database itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_to_exit({{"CORVANTIS_DB", server_path_form(c.database)}}, 60000, "",
                              {"--backup", server_path_form(c.file)});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("corvantis-server: backup failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // In the last case the target is the live database, which exists legitimately, so only the
    // other targets must be absent.
    if (c.file != s.db_path()) {
      EXPECT_FALSE(fs::exists(c.file));
    }
    EXPECT_FALSE(fs::exists(c.file + ".partial"));
  }
  EXPECT_EQ(s.get("/api/health").status, 200);
  fs::remove_all(dir);
}

TEST(CommandLine, HelpVersionAndWrongArguments) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out_has;
    const char* err_has;
  };
  // Help and version exit 0 and argument errors exit 2, while a failed backup exits 1.
  const Case cases[] = {
      {{"--help"}, 0, "CORVANTIS_STOP_SECONDS", ""},
      {{"-h"}, 0, "--backup FILE", ""},
      {{"--version"}, 0, "corvantis-server v0 (SQLite ", ""},
      {{"--bogus"}, 2, "", "unknown argument '--bogus'"},
      {{"--backup"}, 2, "", "--backup wants the file to write"},
      {{"--help", "more"}, 2, "", "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunResult r = run_to_exit({}, 60000, "", c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // An empty expected string always passes, because find("") returns 0.
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  // Every setting with its default.
  const std::string help = run_to_exit({}, 60000, "", {"--help"}).out;
  for (const char* setting : {"CORVANTIS_DB", "CORVANTIS_PORT", "CORVANTIS_ROADS", "CORVANTIS_ADMIN_EMAIL",
                              "CORVANTIS_ADMIN_PASSWORD", "CORVANTIS_SIM_SPEED", "CORVANTIS_METRICS",
                              "CORVANTIS_ACCESS_LOG", "CORVANTIS_STOP_SECONDS"})
    EXPECT_NE(help.find(setting), std::string::npos) << setting;
}

}  // namespace
}  // namespace cv::test
