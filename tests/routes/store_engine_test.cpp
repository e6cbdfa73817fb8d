// The store on the engine the suite runs on (SQLite, or PostgreSQL when
// CORVANTIS_TEST_POSTGRES names one): the schema's version at start, and the
// start-up failures of a PostgreSQL database.
#include "support/checks.h"
#include "support/trips_support.h"
#include "support/route_server.h"

#include "store/pg_sql.h"
#include "store/schema.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::test {
namespace {

// A database made before versions existed, with one row; and one that a
// newer program left.
TEST(StoreEngine, SchemaVersionsAtStart) {
  const int latest = schema_version();
  {
    TestDatabase d;
    Db db(d.path());
    store_detail::KeyColumns keys;
    db.exec(db.postgres() ? store_detail::pg_schema(SCHEMA_SQL, keys) : std::string(SCHEMA_SQL));
    db.exec("INSERT INTO listings(id, title) VALUES (7, 'kept')");
    Store s(d.path());
    ASSERT_TRUE(s.schema_upgrade().has_value());
    EXPECT_EQ(s.schema_upgrade()->from, 0);
    EXPECT_EQ(s.schema_upgrade()->to, latest);
    EXPECT_EQ(s.one("SELECT title FROM listings WHERE id=7")->at("title"), "kept");
    EXPECT_EQ(s.q("INSERT INTO listings(title) VALUES ('next')").last_id, 8);
    Store again(d.path());
    EXPECT_FALSE(again.schema_upgrade().has_value());
  }
  {
    TestDatabase d;
    Db db(d.path());
    const std::string newer = std::to_string(latest + 1);
    db.exec(db.postgres() ? "CREATE TABLE corvantis_schema (version INTEGER NOT NULL); "
                            "INSERT INTO corvantis_schema VALUES (" + newer + ")"
                          : "PRAGMA user_version=" + newer);
    try {
      Store s(d.path());
      ADD_FAILURE() << "a newer database was opened";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("schema version " + newer + ", newer than this program's"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(db.tables().size(), 0u);  // untouched: no table made
  }
}

// What stops a start on PostgreSQL, one line each, the password never shown.
TEST(StoreEngine, PostgresStartUpFailures) {
  const auto base = test_postgres();
  if (!base) GTEST_SKIP() << "runs on the test PostgreSQL";
  const std::string host = base->substr(base->find("?host="));
  struct Case {
    std::string uri;
    const char* error;
  } cases[] = {
      {"postgresql://corvantis:secret@[::1/corvantis", "not a valid PostgreSQL URI"},
      {"postgresql://corvantis:secret@/corvantis?nonsense=1", "not a valid PostgreSQL URI"},
      {"postgresql://nobody:secret@/corvantis" + host, "role \"nobody\" does not exist"},
      {"postgresql://corvantis:secret@/no_such_db" + host, "database \"no_such_db\" does not exist"},
      {"postgresql://corvantis:secret@127.0.0.1:1/corvantis", "cannot connect to PostgreSQL at postgresql://corvantis@127.0.0.1:1/corvantis: "},
  };
  for (const Case& c : cases) {
    try {
      Store s(c.uri);
      ADD_FAILURE() << c.uri << " was opened";
    } catch (const StoreError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.error), std::string::npos) << what;
      EXPECT_EQ(what.find("secret"), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

// PostgreSQL cuts every connection of the platform's, as a restart does:
// each request gets an answer (500 at worst, for a write that was under
// way), nothing is half-written, and the server answers again by itself.
TEST(StoreEngine, PostgresConnectionsCutAreOpenedAgain) {
  if (!test_postgres()) GTEST_SKIP() << "runs on the test PostgreSQL";
  RouteServer s;
  const std::string rider = s.signup("rider", "r@x");
  ASSERT_EQ(s.get("/api/market/listings", rider).status, 200);  // a reading connection is kept
  Db db(s.db_path());
  const std::string name = s.db_path().substr(s.db_path().rfind('=') + 1);
  int placed = 0;
  for (int round = 0; round < 2; ++round) {
    db.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + name + "' AND pid <> pg_backend_pid()");
    ASSERT_TRUE(mobility::eventually(
        [&] { return db.text("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + name + "' AND pid <> pg_backend_pid()") == "0"; },
        10000));
    EXPECT_EQ(s.get("/api/market/listings", rider).status, 200);  // a read is made again on a new connection
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Response r = s.post("/api/market/orders", R"({"listing_id": 1})", rider);
      if (r.status == 201) {
        ++placed;
        break;
      }
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_EQ(attempt, 0) << "the second write after the cut failed too: " << r.body;
    }
  }
  EXPECT_EQ(placed, 2);
  EXPECT_EQ(db.count("market_orders"), placed);
}

}  // namespace
}  // namespace cv::test
