// The store at start against the real binary: a database made before
// versions existed is brought up to date and says so once; one newer than
// the program stops the start with exit status 1, as does a PostgreSQL URI
// that does not parse or leads nowhere.
#include "support/checks.h"

#include "store/schema.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace cv::test {
namespace {

const char* const UPGRADED = "corvantis-server: database schema brought from version 0 to ";

TEST(Startup, SchemaVersions) {
  const std::string dir = make_temp_dir();
  const std::string old_db = dir + "/old.db", newer_db = dir + "/newer.db";
  Db(old_db).exec(std::string(SCHEMA_SQL) +
                  "INSERT INTO listings(business, title, price_cents, blurb) VALUES ('b', 'Kept', 5, '');");
  {
    ServerOptions o;
    o.use_existing_db = true;
    o.db_path = old_db;
    TestServer s(o);
    EXPECT_NE(s.stderr_text().find(UPGRADED + std::to_string(schema_version())), std::string::npos)
        << s.stderr_text();
    const Response r = s.get("/api/market/listings", s.signup("rider", "r@x.com"));
    EXPECT_NE(r.body.find(R"("title": "Kept")"), std::string::npos) << r.body;
    s.stop();
    TestServer again(o);  // up to date now: nothing to say
    EXPECT_EQ(again.stderr_text().find("database schema"), std::string::npos) << again.stderr_text();
  }
  EXPECT_EQ(Db(old_db).text("PRAGMA user_version"), std::to_string(schema_version()));

  Db(newer_db).exec("PRAGMA user_version=" + std::to_string(schema_version() + 1));
  const RunResult r = run_to_exit({{"CORVANTIS_DB", newer_db}, {"CORVANTIS_PORT", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("corvantis-server: start-up failed: the database has schema version " +
                       std::to_string(schema_version() + 1) + ", newer than this program's"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Db(newer_db).text("SELECT count(*) FROM sqlite_master"), "0");
  for (const std::string& f : {old_db, newer_db})
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((f + suffix).c_str());
  ::rmdir(dir.c_str());
}

// One line on standard error, exit status 1, the password never shown.
// (The Windows program has no PostgreSQL engine and says so instead.)
TEST(Startup, PostgresUriFailures) {
  for (const char* uri : {"postgresql://corvantis:secret@[::1/corvantis",
                          "postgresql://corvantis:secret@127.0.0.1:1/corvantis?connect_timeout=5"}) {
    const RunResult r = run_to_exit({{"CORVANTIS_DB", uri}, {"CORVANTIS_PORT", "1"}});
    EXPECT_EQ(r.exit_code, 1) << uri;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("corvantis-server: start-up failed: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace cv::test
