// The schema's version at start on PostgreSQL, against the real binary and
// with two servers on one database (Startup.SchemaVersions in tests/http
// proves the same of a SQLite file, one server at a time).
#include "cluster/cluster_fixture.h"

#include "store/pg_sql.h"
#include "store/schema.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::test {
namespace {

// The case's database alone: the case prepares it, then starts the servers.
class ClusterStartup : public Cluster {
 protected:
  void SetUp() override {}
};

// A database made before versions existed (version 0) is brought up to date
// by the first server that starts on it, which says so; the second finds
// nothing to do; both serve the rows that were there.
TEST_F(ClusterStartup, VersionZeroBroughtUpToDateOnce) {
  const std::string latest = std::to_string(schema_version());
  {
    auto d = db();
    store_detail::KeyColumns keys;
    d->exec(store_detail::pg_schema(SCHEMA_SQL, keys));
    d->exec("INSERT INTO listings(business, title, price_cents, blurb) VALUES ('b', 'Kept', 5, '')");
  }
  start(2);
  EXPECT_NE(process(0).stderr_text().find("corvantis-server: database schema brought from version 0 to " + latest),
            std::string::npos)
      << process(0).stderr_text();
  EXPECT_EQ(process(1).stderr_text().find("database schema"), std::string::npos) << process(1).stderr_text();
  EXPECT_EQ(db()->text("SELECT version FROM corvantis_schema"), latest);
  for (int d = 0; d < doors(); ++d) {
    SCOPED_TRACE(door_name(d));
    const std::string email = std::string("r").append(std::to_string(d)).append("@x.com");
    const Response r = door(d).get("/api/market/listings", door(d).signup("rider", email));
    EXPECT_NE(r.body.find(R"("title": "Kept")"), std::string::npos) << r.body;
  }
}

// A database that a newer program wrote stops the start: one line on
// standard error, exit status 1, nothing made in it.
TEST_F(ClusterStartup, NewerVersionRefused) {
  const std::string newer = std::to_string(schema_version() + 1);
  db()->exec("CREATE TABLE corvantis_schema (version INTEGER NOT NULL); INSERT INTO corvantis_schema VALUES (" +
             newer + ")");
  const RunResult r = run_to_exit({{"CORVANTIS_DB", db_uri()}, {"CORVANTIS_PORT", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("corvantis-server: start-up failed: the database has schema version " + newer +
                            ", newer than this program's " + std::to_string(schema_version()),
                        0),
            0u)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(db()->tables().size(), 0u) << "tables made in a newer database";
  EXPECT_EQ(db()->text("SELECT version FROM corvantis_schema"), newer);
}

}  // namespace
}  // namespace cv::test
