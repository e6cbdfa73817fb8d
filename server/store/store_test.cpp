#include "store/store.h"

#include "json/json_write.h"
#include "store/schema.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace cv {
namespace {

// A store on a new file in the temporary directory, removed afterwards.
struct TempStore {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("corvantis-store-test-" + std::to_string(::getpid()) +
                       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                         .string();
  Store* store = nullptr;
  TempStore() {
    remove_files();
    store = new Store(path);
  }
  ~TempStore() {
    delete store;
    remove_files();
  }
  void remove_files() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  }
  long long listings() { return store->one("SELECT count(*) AS n FROM listings")->at("n").as_int64(); }
  void add(const char* title) {
    store->q("INSERT INTO listings(business, title, price_cents, blurb) VALUES ('b', ?, 1, '')", {title});
  }
};

TEST(StoreTransaction, AllOrNothingAndNested) {
  TempStore t;
  Store& s = *t.store;
  // A failure undoes every write of the transaction.
  EXPECT_THROW(s.batch([&] {
    t.add("a");
    t.add("b");
    throw std::runtime_error("failed half-way");
  }),
               std::runtime_error);
  EXPECT_EQ(t.listings(), 0);
  // A nested failure that the outer step handles undoes only its own writes.
  s.batch([&] {
    t.add("kept");
    try {
      s.batch([&] {
        t.add("undone");
        throw std::runtime_error("inner");
      });
    } catch (const std::runtime_error&) {
    }
    s.batch([&] { t.add("also kept"); });
  });
  EXPECT_EQ(t.listings(), 2);
  // A nested commit is undone with its outer transaction.
  EXPECT_THROW(s.batch([&] {
    s.batch([&] { t.add("inner"); });
    throw std::runtime_error("outer");
  }),
               std::runtime_error);
  EXPECT_EQ(t.listings(), 2);
  // Afterwards statements commit one by one again.
  t.add("alone");
  EXPECT_EQ(t.listings(), 3);
}

TEST(StoreTransaction, FailedStatementInsideRollsBack) {
  TempStore t;
  Store& s = *t.store;
  s.q("INSERT INTO users(role, name, email, pw) VALUES ('rider', 'A', 'a@x', 'p')");
  // The second insert breaks the unique e-mail; the first is undone with it.
  EXPECT_THROW(s.batch([&] {
    s.q("INSERT INTO users(role, name, email, pw) VALUES ('rider', 'B', 'b@x', 'p')");
    s.q("INSERT INTO users(role, name, email, pw) VALUES ('rider', 'C', 'a@x', 'p')");
  }),
               StoreError);
  EXPECT_EQ(s.one("SELECT count(*) AS n FROM users")->at("n").as_int64(), 1);
}

// What a step leaves for after its commit runs once the outermost
// transaction has committed, at once outside one, and never for writes that
// were undone (a failed step, or a savepoint the step itself undid). A
// locking read or a turn outside a transaction is refused.
TEST(StoreTransaction, AfterCommitRunsOnlyForWhatCommitted) {
  TempStore t;
  Store& s = *t.store;
  std::vector<std::string> ran;
  const auto note = [&](const char* what) { return [&ran, what] { ran.push_back(what); }; };
  s.after_commit(note("outside"));
  EXPECT_EQ(ran, std::vector<std::string>{"outside"});
  s.batch([&] {
    s.after_commit(note("outer"));
    try {
      s.batch([&] {
        s.after_commit(note("undone savepoint"));
        throw std::runtime_error("inner");
      });
    } catch (const std::runtime_error&) {
    }
    s.batch([&] { s.after_commit(note("nested")); });
    EXPECT_EQ(ran.size(), 1u) << "nothing runs before the outermost commit";
  });
  EXPECT_THROW(s.batch([&] {
    s.after_commit(note("failed step"));
    throw std::runtime_error("outer");
  }),
               std::runtime_error);
  EXPECT_EQ(ran, (std::vector<std::string>{"outside", "outer", "nested"}));
  EXPECT_THROW(s.one_locked("SELECT * FROM listings"), StoreError);
  EXPECT_THROW(s.take_turn("x"), StoreError);
  s.batch([&] {
    t.add("a");
    EXPECT_EQ(s.one_locked("SELECT title FROM listings WHERE title=?", {"a"})->at("title"), "a");
    s.take_turn("x");
  });
}

// What a watch of one table is told: the rows written since the last take,
// and `lost` whenever rows may have changed unseen.
TEST(StoreWatch, RowsWrittenAndWhatLosesCount) {
  TempStore t;
  Store& s = *t.store;
  auto listing = [&](std::int64_t id) {
    s.q("INSERT INTO listings(id, business, title, price_cents, blurb) VALUES (?, 'b', 't', 1, '')", {id});
  };
  listing(1), listing(2), listing(3);
  TableWatch w(s, "listings");
  using Rows = std::vector<std::int64_t>;
  struct Case {
    const char* what;
    std::function<void()> write;
    bool lost;
    Rows rows;
  } cases[] = {
      {"the first take", [] {}, true, {}},
      {"nothing written", [] {}, false, {}},
      {"insert, update, delete, each row once",
       [&] {
         listing(7);
         s.q("UPDATE listings SET price_cents=2 WHERE id IN (3, 1)");
         s.q("UPDATE listings SET price_cents=3 WHERE id=3");
         s.q("DELETE FROM listings WHERE id=2");
       },
       false, {1, 2, 3, 7}},
      {"another table", [&] { s.q("UPDATE drivers SET online=1"); s.audit(1, "x"); }, false, {}},
      {"a committed transaction", [&] { s.batch([&] { listing(8); }); }, false, {8}},
      {"the whole table deleted", [&] { s.q("DELETE FROM listings"); }, false, {1, 3, 7, 8}},
      {"an undone transaction",
       [&] { EXPECT_THROW(s.batch([&] { listing(9), throw std::runtime_error("undone"); }), std::runtime_error); },
       true, {}},
      {"an undone savepoint",
       [&] {
         s.batch([&] {
           try {
             s.batch([&] { listing(10), throw std::runtime_error("undone"); });
           } catch (const std::runtime_error&) {
           }
         });
       },
       true, {}},
      {"another connection's commit", [&] {
         Store other(t.path);
         other.q("INSERT INTO listings(id, business, title, price_cents, blurb) VALUES (11, 'b', 't', 1, '')");
       }, true, {}},
  };
  for (const auto& c : cases) {
    c.write();
    auto changes = w.take();
    EXPECT_EQ(changes.lost, c.lost) << c.what;
    if (!c.lost) {
      EXPECT_EQ(changes.rows, c.rows) << c.what;
    }
  }
  EXPECT_TRUE(w.watches(s));
  delete t.store;
  t.store = new Store(t.path);
  EXPECT_FALSE(w.watches(*t.store));  // the store it watched is gone
}

// A read by a thread outside the lock neither waits for another thread's open
// transaction nor sees its writes; the thread in the transaction sees them.
// Were reads to take the lock, the main thread's read below would wait for a
// writer that waits for it.
TEST(StoreReads, OutsideTheLockSeeTheLatestCommitWithoutWaiting) {
  TempStore t;
  Store& s = *t.store;
  t.add("committed");
  std::promise<void> written, read;
  std::thread writer([&] {
    s.batch([&] {
      t.add("uncommitted");
      EXPECT_EQ(t.listings(), 2);
      written.set_value();
      read.get_future().wait();
    });
  });
  written.get_future().wait();
  EXPECT_EQ(t.listings(), 1);
  std::int64_t seen = 0;
  s.each("SELECT count(*) FROM listings", {}, [&](const Cursor& c) { seen = c.int64(0); });
  EXPECT_EQ(seen, 1);
  read.set_value();
  writer.join();
  EXPECT_EQ(t.listings(), 2);
  // Holding the lock, a thread reads on the writing connection: the same.
  std::lock_guard<StoreLock> hold(s.lock());
  EXPECT_EQ(t.listings(), 2);
}

// A row written in place by the cursor has the bytes of the same row read
// whole and written by the JSON writer, for every kind of column value.
TEST(StoreReads, CursorWritesARowAsTheWriterDoes) {
  Store s(":memory:");
  const char* select =
      "SELECT 1 AS one, -9223372036854775807 AS low, 5.0 AS whole, 1e-05 AS small, 1.5e+300 AS big, "
      "NULL AS absent, '' AS empty, 'q\"b\\ \u00e9 \u20ac \U0001F697 \t' AS text, x'41' AS blob, "
      "'a' || char(10) || 'b' AS newline";
  std::string expected, written;
  json::write(expected, *s.one(select));
  s.each(select, {}, [&](const Cursor& c) { c.append_json(written); });
  EXPECT_EQ(written, expected);
}

// A database no second connection can share keeps every read on its one connection.
TEST(StoreReads, PrivateDatabaseReadsItsOwnWrites) {
  Store s(":memory:");
  s.q("INSERT INTO listings(business, title, price_cents, blurb) VALUES ('b', 't', 1, '')");
  EXPECT_EQ(s.one("SELECT count(*) AS n FROM listings")->at("n").as_int64(), 1);
}

TEST(StoreValues, NoNonFiniteNumberIsBound) {
  TempStore t;
  Store& s = *t.store;
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(s.q("INSERT INTO restaurants(name, lat, lon) VALUES ('r', ?, 0)", {bad}), StoreError);
    EXPECT_THROW(s.one("SELECT id FROM restaurants WHERE lat=?", {bad}), StoreError);
  }
  EXPECT_EQ(s.one("SELECT count(*) AS n FROM restaurants")->at("n").as_int64(), 0);
  s.q("INSERT INTO restaurants(name, lat, lon) VALUES ('r', ?, 0)", {1e308});
  EXPECT_EQ(s.one("SELECT lat FROM restaurants")->at("lat").as_double(), 1e308);
}

// A file written by hand with sqlite3, before any store opens it.
void write_file(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

std::int64_t number(Store& s, const std::string& sql) { return s.one(sql)->begin()->value().as_int64(); }

// The schema's version at start: a new file and an up-to-date one are taken
// as they are; a file of version 0 (every database made before versions
// existed) is brought up to date with its rows, in one transaction that a
// failing change undoes whole; a file newer than the program is refused
// untouched.
TEST(StoreSchema, VersionsAtStart) {
  const int latest = schema_version();
  ASSERT_GE(latest, 1);
  const std::string version_0 = std::string(SCHEMA_SQL) + "INSERT INTO listings(title) VALUES ('kept');";
  std::string up_to_date = version_0;
  std::string every_change;  // the upgrade's description: each change's, joined
  for (const Migration& m : migrations()) {
    up_to_date += m.sql;
    every_change += (every_change.empty() ? "" : "; ") + std::string(m.what);
  }
  up_to_date += "PRAGMA user_version=" + std::to_string(latest) + ";";
  struct Case {
    const char* name;
    std::string file;  // the script that makes the file; empty: no file
    int version;       // the version the file has afterwards
    bool upgraded;
    const char* refusal;  // part of the StoreError, or null
  } cases[] = {
      {"new", "", latest, false, nullptr},
      {"version 0", version_0, latest, true, nullptr},
      {"up to date", up_to_date, latest, false, nullptr},
      // A change cannot run on this odd messages table: none of them stays.
      {"failing change", "CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT);", 0, false, "frm"},
      {"newer", "CREATE TABLE other (x);PRAGMA user_version=" + std::to_string(latest + 1) + ";", latest + 1,
       false, "newer than this program's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore t;
    delete t.store;
    t.store = nullptr;
    t.remove_files();
    if (!c.file.empty()) write_file(t.path, c.file);
    try {
      Store s(t.path);
      ASSERT_EQ(c.refusal, nullptr);
      EXPECT_EQ(s.schema_upgrade().has_value(), c.upgraded);
      if (c.upgraded) {
        EXPECT_EQ(s.schema_upgrade()->from, 0);
        EXPECT_EQ(s.schema_upgrade()->to, latest);
        EXPECT_EQ(s.schema_upgrade()->what, every_change);
        EXPECT_EQ(s.one("SELECT title FROM listings")->at("title"), "kept");
      }
      EXPECT_EQ(number(s, "SELECT count(*) FROM sqlite_master WHERE name='messages_by_pair'"), 1);
    } catch (const StoreError& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    // What the file holds now, read by a connection of its own.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(t.path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT (SELECT user_version FROM pragma_user_version), "
                           "(SELECT count(*) FROM sqlite_master WHERE name IN ('users', 'food_orders_by_rider'))",
                       -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), c.version);
    EXPECT_EQ(sqlite3_column_int(st, 1), c.refusal ? 0 : 2);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}

// Every app polls its newest trips each second: the query must walk an index
// of that rider's or driver's trips, newest first, not the whole table.
TEST(StoreSchema, OwnTripsAreReadThroughAnIndex) {
  TempStore t;
  for (const char* column : {"rider_id", "driver_id"}) {
    std::string plan;
    const std::string sql = std::string("EXPLAIN QUERY PLAN SELECT * FROM trips WHERE ") + column +
                            "=? ORDER BY id DESC LIMIT 30";
    for (const auto& row : t.store->allrows(sql, {1})) plan += std::string(row.at("detail").as_string()) + "; ";
    EXPECT_NE(plan.find("USING INDEX trips_by_"), std::string::npos) << column << ": " << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << column << ": " << plan;
  }
}

}  // namespace
}  // namespace cv
