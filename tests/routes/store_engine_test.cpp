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

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
// each request gets an answer (500 at worst, for a single write that was
// under way; a transaction begins on a new connection), nothing is
// half-written, and the server answers again by itself.
TEST(StoreEngine, PostgresConnectionsCutAreOpenedAgain) {
  if (!test_postgres()) GTEST_SKIP() << "runs on the test PostgreSQL";
  RouteServer s;
  const std::string rider = s.signup("rider", "r@x");
  const mobility::Account driver = mobility::online_driver(s, s.admin_token(), "d@x", mobility::C_LAT, mobility::C_LON);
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
    // A transaction whose BEGIN finds the writing connection cut begins on a new one.
    const Response on = s.post("/api/driver/online", R"({"online": true})", driver.token);
    EXPECT_EQ(on.status, 200) << on.body;
    // A single write that finds it cut may fail; the next succeeds.
    db.exec("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE application_name = '" + name +
            "' AND pid <> pg_backend_pid()");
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

// No driver holds two trips in flight, whatever writes them: the schema
// refuses the second, on both engines. Trips that ended, and trips without
// a driver, are not counted.
TEST(StoreEngine, OneTripInFlightPerDriver) {
  TestDatabase d;
  Store s(d.path());
  struct Case {
    std::int64_t driver;
    const char* held;    // the trip the driver has
    const char* second;  // a second trip for the same driver
    bool refused;
  } cases[] = {
      {1, "ACCEPTED", "OFFERED", true},   {2, "IN_TRIP", "ARRIVED", true}, {3, "OFFERED", "OFFERED", true},
      {4, "COMPLETED", "ACCEPTED", false}, {5, "CANCELLED", "IN_TRIP", false}, {6, "NO_DRIVERS", "OFFERED", false},
      {7, "ACCEPTED", "COMPLETED", false},
  };
  const char* insert = "INSERT INTO trips(driver_id, status) VALUES (?, ?)";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " then " + c.second);
    s.q(insert, {c.driver, c.held});
    if (c.refused) {
      EXPECT_THROW((s.q(insert, {c.driver, c.second})), StoreError);
      // and by an update of a trip that is not in flight
      const auto ended = s.q(insert, {c.driver, "COMPLETED"}).last_id;
      EXPECT_THROW((s.q("UPDATE trips SET status=? WHERE id=?", {c.second, ended})), StoreError);
    } else {
      EXPECT_NO_THROW((s.q(insert, {c.driver, c.second})));
    }
  }
  for (int i = 0; i < 2; ++i) EXPECT_NO_THROW(s.q("INSERT INTO trips(status) VALUES ('ACCEPTED')"));  // no driver
  EXPECT_EQ(s.one("SELECT count(*) AS n FROM trips WHERE driver_id=1")->at("n"), 2);  // the refused ones left nothing
}

// A database of an older version that already holds a driver with two trips
// in flight is refused at the start, naming the driver, and left as it was.
TEST(StoreEngine, OlderDatabaseBreakingOneTripPerDriverIsRefused) {
  TestDatabase d;
  { Store made(d.path()); }
  Db db(d.path());
  db.exec("DROP INDEX trips_one_in_flight_per_driver");
  db.exec(db.postgres() ? "UPDATE corvantis_schema SET version=2" : "PRAGMA user_version=2");
  db.exec("INSERT INTO trips(id, driver_id, status) VALUES (1, 9, 'ACCEPTED'), (2, 9, 'OFFERED'), (3, 4, 'IN_TRIP')");
  try {
    Store s(d.path());
    ADD_FAILURE() << "the database was opened";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot be brought to schema version 3: driver 9 has more than one trip in "
                                         "flight"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(db.text(db.postgres() ? "SELECT version FROM corvantis_schema" : "PRAGMA user_version"), "2");
  EXPECT_EQ(db.count("trips"), 3);
  // Once the driver's second trip has ended, the start brings it up to date.
  db.exec("UPDATE trips SET status='CANCELLED' WHERE id=2");
  Store s(d.path());
  ASSERT_TRUE(s.schema_upgrade().has_value());
  EXPECT_EQ(s.schema_upgrade()->from, 2);
  EXPECT_THROW(s.q("UPDATE trips SET status='ACCEPTED' WHERE id=2"), StoreError);
}

// Two stores on one PostgreSQL database lock two rows in opposite orders:
// PostgreSQL ends one transaction as a deadlock, and its batch runs again,
// whole. Both steps' writes are there once, every retry is counted and is
// one more run, and what each step left for after its commit ran once.
// The retry may meet the survivor in a second deadlock: the row that the
// undone transaction had written is free to the first writer that comes,
// and a retry that comes before the survivor has woken takes it (the
// survivor then waits for the retry, which waits for the survivor's other
// row), so how many retries there are is PostgreSQL's timing, not ours.
TEST(StoreEngine, BatchUndoneByADeadlockRunsAgain) {
  if (!test_postgres()) GTEST_SKIP() << "deadlocks need row locks of two connections (PostgreSQL)";
  TestDatabase d;
  Store first(d.path()), second(d.path());
  first.q("INSERT INTO listings(id, price_cents) VALUES (1, 0), (2, 0)");
  std::latch both_hold(2);
  std::atomic<int> runs{0};
  int committed[2] = {0, 0};
  const auto step = [&](Store& s, int i, std::int64_t one, std::int64_t other) {
    bool waited = false;
    s.batch([&] {
      runs++;
      s.q("UPDATE listings SET price_cents=price_cents+1 WHERE id=?", {one});
      if (!waited) {
        waited = true;
        both_hold.arrive_and_wait();  // each holds its first row: the next write closes the circle
      }
      s.q("UPDATE listings SET price_cents=price_cents+1 WHERE id=?", {other});
      s.after_commit([&, i] { committed[i]++; });
    });
  };
  const auto reported = [](auto fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  };
  std::thread t([&] { reported([&] { step(second, 1, 2, 1); }); });
  reported([&] { step(first, 0, 1, 2); });
  t.join();
  const auto retries = first.counters().busy_retries.value() + second.counters().busy_retries.value();
  EXPECT_GE(retries, 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(runs.load()), 2 + retries);
  EXPECT_EQ(committed[0], 1);
  EXPECT_EQ(committed[1], 1);
  EXPECT_EQ(first.one("SELECT sum(price_cents) AS n FROM listings")->at("n"), 4);
}

// A claim held by one transaction passes the same row over for every other
// until that transaction ends; it never waits, and other rows and tables
// are not held, nor the same row of another schema of the database (the
// tests' databases, or deployments that share one database).
TEST(StoreEngine, ClaimPassesOverWhatAnotherTransactionHolds) {
  if (!test_postgres()) GTEST_SKIP() << "claims differ only between connections (PostgreSQL)";
  TestDatabase d, elsewhere;
  Store first(d.path()), second(d.path()), other_schema(elsewhere.path());
  first.batch([&] {
    EXPECT_TRUE(first.claim("drivers", 5));
    EXPECT_TRUE(first.claim("drivers", 5));  // its own, again
    second.batch([&] {
      EXPECT_FALSE(second.claim("drivers", 5));
      EXPECT_TRUE(second.claim("drivers", 6));
      EXPECT_TRUE(second.claim("trips", 5));
    });
    other_schema.batch([&] { EXPECT_TRUE(other_schema.claim("drivers", 5)); });
  });
  second.batch([&] { EXPECT_TRUE(second.claim("drivers", 5)); });  // free once the first has committed
  EXPECT_THROW(second.claim("drivers", 5), StoreError);           // outside a transaction
}

// Rows numbered by two stores on one database at once each get an id of
// their own, the highest plus one, as on SQLite.
TEST(StoreEngine, TwoStoresNumberNewRowsApart) {
  TestDatabase d;
  Store first(d.path()), second(d.path());
  constexpr int EACH = 40;
  std::vector<std::int64_t> ids[2];
  std::latch start(2);
  const auto insert = [&](Store& s, int i) {
    start.arrive_and_wait();
    for (int k = 0; k < EACH; ++k) {
      try {
        std::int64_t id = 0;
        s.batch([&] { id = s.q("INSERT INTO audit(actor, action) VALUES (?, 'x')", {i}).last_id; });
        ids[i].push_back(id);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "store " << i << ": " << e.what();  // the same id taken twice
      }
    }
  };
  std::thread t([&] { insert(second, 1); });
  insert(first, 0);
  t.join();
  std::set<std::int64_t> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  EXPECT_EQ(all.size(), 2u * EACH);
  EXPECT_EQ(*all.rbegin(), static_cast<std::int64_t>(all.size()));  // 1..n, none skipped
  EXPECT_EQ(first.one("SELECT count(*) AS n FROM audit WHERE action='x'")->at("n"), 2 * EACH);
}

}  // namespace
}  // namespace cv::test
