// The truth store: one writing SQLite connection shared by every thread,
// every write under one re-entrant lock and committed at once unless a
// Transaction groups it with the other writes of one step. Reads by a thread
// that holds the lock run on the writing connection and see its step's
// writes; other reads run on reading connections without the lock and see
// the latest commit. The schema holds every table; each is written by the
// one folder that owns it (see the comment atop each domain's header), and
// the audit table by audit() alone. On PostgreSQL several servers may share
// one database: a step then tests what it writes inside its transaction
// (one_locked, claim, take_turn, or an update that names what it expects),
// and batch() runs a step again that another connection's locks undid.
#pragma once

#include "metrics/metrics.h"
#include "store/schema.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct pg_result;

namespace cv {

// A result row: the result's columns in order, null for NULL.
using Row = boost::json::object;
// Bound statement arguments: integers, doubles, texts, null; true/false bind as 1/0.
// A non-finite double is refused with StoreError: no infinity or NaN is ever
// stored or compared.
using Args = std::initializer_list<boost::json::value>;

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A statement that met another connection's locks in a way only a new
// attempt resolves (PostgreSQL's serialization failure, SQLSTATE 40001, or
// deadlock, 40P01): the database has undone the whole transaction. batch()
// runs its step again; elsewhere it fails like any StoreError.
struct StoreConflict : StoreError {
  using StoreError::StoreError;
};

namespace store_detail {
class Connection;
class ReadPool;
class PgEngine;
// What a TableWatch has been told since its last take(), kept by the store.
struct WatchState {
  std::string table;
  bool closed = false;  // the store is gone
  bool lost = true;
  std::vector<std::int64_t> rows;
};
}  // namespace store_detail

class Store;

// The rows of one table that writes through a store have touched since the
// last take(): an answer kept in memory from that table reads again only
// those. Every insert, update and delete of the store's writing connection
// is seen (a delete of the whole table included; not a row that REPLACE
// drops for a unique column other than the row id). `lost` says that rows
// may have changed unseen, so that the kept answer must be built afresh: at
// the first take, after a transaction or savepoint was undone, when another
// connection (another process) has committed to the file since the last
// take, or when more rows were touched than it keeps count of; on
// PostgreSQL at every take (the kept answer is then read whole each time, as
// without a watch). take() runs
// under the store lock (on PostgreSQL it needs none); the watch may outlive the store, but then only
// watches() may be asked.
class TableWatch {
 public:
  struct Changes {
    bool lost = true;
    std::vector<std::int64_t> rows;  // ascending, each once
  };
  TableWatch(Store& store, std::string table);
  Changes take();
  // Whether this watch is on that store (the same one, still open).
  bool watches(const Store& store) const { return &store == &store_ && !state_->closed; }
  // Whether no other connection has committed since the last take() (always
  // on PostgreSQL, where every take is lost): a kept answer read in between
  // is one state of the store. Under the store lock.
  bool settled();

 private:
  Store& store_;
  std::shared_ptr<store_detail::WatchState> state_;
  std::int64_t version_ = -1;
};

// The store's one lock: re-entrant, and able to tell whether the calling
// thread holds it (whose reads must then see its own uncommitted writes).
// Each first taking by a thread counts its wait (zero when the lock was free).
class StoreLock {
 public:
  void lock();
  bool try_lock();
  void unlock();
  bool held_here() const;
  const metrics::Histogram& waits() const { return waits_; }

 private:
  std::recursive_mutex m_;
  metrics::Histogram waits_;
};

// What the store counts for the metrics: write transactions committed (one
// per write outside a Transaction, one per outermost Transaction), and the
// retries of a statement that found the file locked by another connection
// or of a whole transaction undone by a conflict with another one (StoreConflict).
struct StoreCounters {
  metrics::Counter transactions;
  metrics::Counter busy_retries;
};

// What a write did: the id of the inserted row and the number of rows changed.
struct Written {
  std::int64_t last_id = 0;
  std::int64_t changes = 0;
};

// One result row seen in place by Store::each: column values by position.
class Cursor {
 public:
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  // The column's value as Store::allrows gives it in a Row.
  boost::json::value value(int col) const;
  // Appends the row as a JSON object of its columns in order, exactly as
  // json::write writes the same row read by Store::allrows (column names
  // must differ from each other).
  void append_json(std::string& out) const;

 private:
  friend class Store;
  friend class store_detail::PgEngine;
  explicit Cursor(sqlite3_stmt* st) : st_(st) {}
  Cursor(const pg_result* r, int row) : pg_(r), row_(row) {}
  sqlite3_stmt* st_ = nullptr;
  const pg_result* pg_ = nullptr;  // a PostgreSQL result instead, at row_
  int row_ = 0;
};

// "VALUES row, row, ..." with n copies of row, such as "(CAST(? AS BIGINT),
// CAST(? AS DOUBLE PRECISION))": one statement that writes many rows,
// UPDATE t SET ... FROM (VALUES ...) AS v WHERE ..., whose columns are
// v.column1, v.column2, ... on both engines. Each value is cast, since
// PostgreSQL takes a bare placeholder in VALUES for text.
std::string values_list(std::string_view row, std::size_t n);
// How many of `left` rows such a statement takes: the largest of 256, 64,
// 16, 4 and 1 that is not more than left, so that a few statement texts
// serve every count (each text is prepared once per connection).
std::size_t rows_per_statement(std::size_t left);

// CORVANTIS_DB as messages show it: a path as it is, a URI without its password.
std::string db_display_name(const std::string& db);

// Seconds since the epoch, as the store and the answers carry times.
using Clock = std::function<double()>;
double system_now();

class Store {
 public:
  // Opens (creating if needed) the file, switches to write-ahead logging and
  // brings the schema to this program's version (store/migrate.h). Throws
  // StoreError on failure, also for a database newer than this program.
  // Times come from clock (the system clock when empty; tests give their own).
  // A libpq URI (postgresql://...) opens that PostgreSQL database instead,
  // with the same behaviour and the same values (not in the Windows build).
  explicit Store(const std::string& path, Clock clock = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A write, committed before it returns (unless a Transaction is open).
  Written q(std::string_view sql, Args args = {});
  Written q(std::string_view sql, const std::vector<boost::json::value>& args);
  // The first result row, or nothing.
  std::optional<Row> one(std::string_view sql, Args args = {});
  std::optional<Row> one(std::string_view sql, const std::vector<boost::json::value>& args);
  // Every result row.
  std::vector<Row> allrows(std::string_view sql, Args args = {});
  std::vector<Row> allrows(std::string_view sql, const std::vector<boost::json::value>& args);

  // Every result row handed to fn in place, without building Row objects:
  // for reads of thousands of rows on hot paths. fn must not run the same
  // statement again.
  void each(std::string_view sql, Args args, const std::function<void(const Cursor&)>& fn);

  // The first result row of a read of one table's rows, those rows locked
  // against every other transaction's write until the outermost Transaction
  // ends: the read of a step that tests what it then writes. On PostgreSQL
  // the read gets FOR UPDATE and, as every read under the lock, sees the
  // latest commit, also after a wait. On SQLite it is a plain read: the open
  // transaction holds the file's write lock already. Only inside a
  // Transaction (StoreError otherwise).
  std::optional<Row> one_locked(std::string_view sql, Args args = {});

  // Claims row id of table for the open Transaction until it ends, against
  // every other transaction on the database (in any server) that claims the
  // same row of the same schema: false at once, without waiting, while another holds it. Writes of
  // the row itself neither wait for a claim nor hold one up. For a choice
  // among many rows that must pass over one another transaction is taking
  // (dispatch's drivers). On PostgreSQL a transaction's advisory lock, taken
  // only if free; on SQLite always true (the transaction holds the file's
  // write lock). Only inside a Transaction (StoreError otherwise).
  bool claim(std::string_view table, std::int64_t id);

  // Whether another process may write the database between two statements
  // of one step (PostgreSQL): a test that must hold until its write then
  // locks the rows it reads (one_locked). On SQLite every Transaction holds
  // the file's write lock from its start, which rules that out.
  bool shared() const { return pg_ != nullptr; }

  // Makes the open Transaction take its turn with every other transaction
  // on the database, in any server, that takes a turn by the same name,
  // until it ends: for a step whose test has no row to lock (a seed that
  // looks for rows that are not there yet). On PostgreSQL a transaction's
  // advisory lock (its reads after it see the other's commit); nothing on
  // SQLite, whose transactions hold the file's write lock. Only inside a
  // Transaction (StoreError otherwise).
  void take_turn(std::string_view name);

  // Runs fn once the outermost Transaction open now has committed, or at
  // once outside one; never when it (or the savepoint open now) is undone.
  // What a step does outside the store (counters, the simulation's legs)
  // goes here, so that a step undone or run again leaves no trace of the
  // attempt that did not commit. fn runs under the lock.
  void after_commit(std::function<void()> fn);

  // The file's change counter as seen by the writing connection now: it
  // moves with every commit of another connection, such as another process
  // on the same file. A kept answer built from the store compares it to
  // notice writes that did not come through this server. On PostgreSQL it
  // moves with every commit on the database and is read without the lock
  // (on a reading connection) unless this thread holds it.
  std::int64_t data_version();

  // On PostgreSQL only: how many writes of a users row there have been,
  // counted by the database in each writing transaction, whoever wrote
  // (another server or a hand edit), as this thread's next read sees the
  // table. Table corvantis_user_writes names the account of each count
  // (schema version 5). StoreError on SQLite, whose data_version serves
  // instead.
  std::int64_t users_written();

  // CORVANTIS_DB as the store was opened with (a file path or a libpq URI).
  const std::string& path() const { return path_; }

  // What opening the store did to an older database's schema; nothing for a
  // new or up-to-date one.
  const std::optional<SchemaUpgrade>& schema_upgrade() const { return upgrade_; }

  // Copies the write-ahead log into the database file and empties it, so
  // that a clean stop leaves nothing to replay. Throws StoreError.
  void checkpoint();

  // The time now, by the store's clock: every time a route stores or
  // answers is taken from here. Safe from any thread.
  double now() const { return clock_ ? clock_() : system_now(); }

  // One audit entry; the detail is cut to 300 code points.
  void audit(std::int64_t actor, std::string_view action, std::string_view detail = {});
  void audit(std::int64_t actor, std::string_view action, std::int64_t detail);

  // The one lock. Holding it across several statements makes them one step
  // for every other thread (used where a test and its write must not be split).
  StoreLock& lock() { return lock_; }
  const StoreCounters& counters() const { return counters_; }

  // One transaction, held under the lock for its whole life: every write made
  // while it is open becomes visible at commit(), or none does when it ends
  // without commit() (a failure leaving its scope). Opened while the same
  // thread has one open, it is a savepoint within that one: leaving it
  // without commit() undoes only its own writes, and its commit() hands them
  // to the outer transaction, which alone makes them durable.
  class Transaction {
   public:
    explicit Transaction(Store& s);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Throws StoreError when the commit fails; the writes are then undone.
    void commit();

   private:
    Store& s_;
    std::lock_guard<StoreLock> hold_;
    bool nested_;
    bool done_ = false;
    std::size_t callbacks_at_start_;  // after_commit() calls made before it opened
  };

  // Runs fn inside one Transaction: all of its writes become visible
  // together, or none when fn throws. May be nested. The outermost batch
  // runs fn again, whole, when the transaction was undone by a conflict with
  // another connection's (StoreConflict, PostgreSQL only), up to
  // CONFLICT_ATTEMPTS times in all after a short random pause; fn must
  // therefore keep what it does outside the store for after_commit() and
  // set every outside variable it writes afresh. A nested batch hands the
  // conflict to the outermost.
  static constexpr int CONFLICT_ATTEMPTS = 8;
  template <class Fn>
  void batch(Fn&& fn) {
    for (int attempt = 1;; ++attempt) {
      const bool outermost = !in_transaction();
      try {
        Transaction t(*this);
        fn();
        t.commit();
        return;
      } catch (const StoreConflict&) {
        if (!outermost || attempt >= CONFLICT_ATTEMPTS) throw;
        pause_after_conflict(attempt);
      }
    }
  }

 private:
  Written run_write(std::string_view sql, const boost::json::value* args, std::size_t n);
  std::vector<Row> run_read(std::string_view sql, const boost::json::value* args, std::size_t n,
                            bool first_only);
  // fn(connection) on the writing connection under the lock when this thread
  // holds it (or there are no reading connections), else on a reading one.
  template <class Fn>
  decltype(auto) reading(Fn&& fn);
  void exec(const char* sql);
  // Ends what is left of an open transaction (or savepoint); never throws.
  void undo(bool nested) noexcept;
  // Whether this thread has a Transaction open on this store.
  bool in_transaction() const { return lock_.held_here() && open_transactions_ > 0; }
  // Counts a retry and sleeps a short, random, growing time.
  void pause_after_conflict(int attempt);

  friend class TableWatch;
  // The row hooks of the writing connection: which rows of which tables
  // were written, and when a transaction was undone.
  void row_written(const char* table, std::int64_t rowid);
  void all_lost();

  StoreCounters counters_;  // before the connections, which count into it until they close
  StoreLock lock_;
  std::unique_ptr<store_detail::Connection> writer_;  // used only under lock_
  // Absent when the file cannot be shared by connections (no write-ahead log).
  std::unique_ptr<store_detail::ReadPool> readers_;
  // Set instead of writer_ and readers_ when the store is on PostgreSQL
  // (never in a build without that engine, whose deleter then does nothing).
  struct PgEngineDelete {
    void operator()(store_detail::PgEngine* e) const;
  };
  std::unique_ptr<store_detail::PgEngine, PgEngineDelete> pg_;
  int open_transactions_ = 0;  // Transactions open now; only touched under lock_
  std::vector<std::function<void()>> after_commit_;  // for the outermost Transaction; under lock_
  const std::string path_;
  const Clock clock_;
  std::optional<SchemaUpgrade> upgrade_;
  std::vector<std::shared_ptr<store_detail::WatchState>> watches_;  // only touched under lock_
};

}  // namespace cv
