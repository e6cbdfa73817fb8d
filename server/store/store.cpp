/*
 * Runs the program's SQL on a SQLite file or, when the path is a PostgreSQL URI, on a PgEngine,
 * behind one re-entrant StoreLock that records which threads hold it. On SQLite every write,
 * transaction and schema step goes through one writing connection under that lock. Once the file
 * is in write-ahead-log mode, reads from threads not holding the lock go to pooled read-only
 * connections. Transactions nest as savepoints, and callbacks queued with after_commit run only
 * after the outermost commit or are dropped with its undo. SQLite's update and rollback hooks feed
 * the TableWatch states.
 */
#include "store/store.h"

#include "json/json_write.h"
#include "json/values.h"
#include "store/connection.h"
#include "store/migrate.h"
#if CORVANTIS_POSTGRES
#include "store/pg_engine.h"
#endif
#include "store/read_pool.h"
#include "store/schema.h"

#include <sqlite3.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace cv {

using store_detail::Connection;
using store_detail::ResetOnExit;

namespace {

// The store locks the calling thread holds now, once per hold.
thread_local std::vector<const StoreLock*> t_held;

// A SQLite file's schema steps: the version lives in the file's header
// (user_version), written in the same transaction as the changes.
class SqliteSchema : public store_detail::SchemaHost {
 public:
  // Borrows the writing connection; the constructor uses it only while holding the store lock.
  explicit SqliteSchema(Connection& c) : c_(c) {}
  void begin() override { c_.exec("BEGIN IMMEDIATE"); }
  void commit() override { c_.exec("COMMIT"); }
  void rollback() noexcept override {
    // Rolls back only when a transaction is still open (autocommit off), so a failure that already
    // ended it leaves nothing to do; the result is ignored because this must not throw.
    if (!sqlite3_get_autocommit(c_.db())) sqlite3_exec(c_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // A brand-new file has no entries in sqlite_master, so a count of 0 means nothing has been
  // created yet.
  bool is_empty() override { return integer("SELECT count(*) FROM sqlite_master") == 0; }
  int version() override { return static_cast<int>(integer("PRAGMA user_version")); }
  void set_version(int version) override { c_.exec(("PRAGMA user_version=" + std::to_string(version)).c_str()); }
  void run(const char* sql) override { c_.exec(sql); }
  // SQLite runs no postgres_sql entries.
  void run_postgres(const char*) override {}
  // No row gives nullopt, which is how a refuse_if read reports nothing to refuse; only column 0
  // of the first row is read, and a failing step goes to c_.fail().
  std::optional<std::int64_t> first_integer(const char* sql) override {
    sqlite3_stmt* st = c_.prepare(sql);
    ResetOnExit reset{st};
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) c_.fail();
    return sqlite3_column_int64(st, 0);
  }

 private:
  // Unlike first_integer, a missing row is treated as a failure here.
  std::int64_t integer(const char* sql) {
    sqlite3_stmt* st = c_.prepare(sql);
    ResetOnExit reset{st};
    if (sqlite3_step(st) != SQLITE_ROW) c_.fail();
    return sqlite3_column_int64(st, 0);
  }
  Connection& c_;
};

}  // namespace

// Re-entry by the same thread locks again without recording a wait. A first take that succeeds at
// once records a zero wait, and a contended one records how long it waited. Each hold pushes one
// entry onto t_held.
void StoreLock::lock() {
  if (held_here()) {
    m_.lock();
  } else if (m_.try_lock()) {
    waits_.observe(std::chrono::nanoseconds(0));
  } else {
    auto start = std::chrono::steady_clock::now();
    m_.lock();
    waits_.observe(std::chrono::steady_clock::now() - start);
  }
  t_held.push_back(this);
}

// Records no wait time, since it never waits.
bool StoreLock::try_lock() {
  if (!m_.try_lock()) return false;
  t_held.push_back(this);
  return true;
}

void StoreLock::unlock() {
  // Removes the latest entry for this lock: base() of the reverse iterator points one past the
  // found element, hence the -1. The calling thread must hold this lock.
  t_held.erase(std::find(t_held.rbegin(), t_held.rend(), this).base() - 1);
  m_.unlock();
}

// True while any hold of this lock by the calling thread is still open, including re-entered ones.
bool StoreLock::held_here() const { return std::find(t_held.begin(), t_held.end(), this) != t_held.end(); }

double system_now() {
  using namespace std::chrono;
  // Seconds since the epoch, with the fraction kept.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string db_display_name(const std::string& db) {
#if CORVANTIS_POSTGRES
  // The password is left out of the shown name.
  if (store_detail::is_postgres_uri(db)) return store_detail::without_password(db);
#endif
  return db;
}

Store::Store(const std::string& path, Clock clock) : path_(path), clock_(std::move(clock)) {
  // rfind(prefix, 0) == 0 tests only whether the path starts with the prefix.
  if (path.rfind("postgresql://", 0) == 0 || path.rfind("postgres://", 0) == 0) {
#if CORVANTIS_POSTGRES
    pg_.reset(new store_detail::PgEngine(path));
    upgrade_ = pg_->schema_upgrade();
    return;
#else
    throw StoreError("this build runs on SQLite only: CORVANTIS_DB must be a file path");
#endif
  }
  // Every call on the writing connection is made under lock_, so the
  // connection's own per-call mutex would only add cost.
  writer_ = std::make_unique<Connection>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                         &counters_.busy_retries);
  auto mode = run_read("PRAGMA journal_mode=WAL", nullptr, 0, true);
  {
    // The schema steps run on the writing connection, so they hold the store lock like every other
    // use of it.
    std::lock_guard<StoreLock> g(lock_);
    SqliteSchema schema(*writer_);
    upgrade_ = store_detail::bring_up_to_date(schema, SCHEMA_SQL);
  }
  // Other connections see this one's commits only through a shared file in
  // write-ahead-log mode (an in-memory database, for one, is private).
  if (!mode.empty() && mode.front().begin()->value() == "wal")
    readers_ = std::make_unique<store_detail::ReadPool>(path);
  // What TableWatch is told: each row written and each undone transaction.
  // A delete of a whole table goes row by row (IGNORE from the authorizer
  // turns SQLite's truncation off), so that no row leaves unseen.
  sqlite3* db = writer_->db();
  // The hook fires inside a write on the writing connection, which always runs under lock_, so
  // row_written touches watches_ under the lock.
  sqlite3_update_hook(
      db,
      [](void* self, int, const char*, const char* table, sqlite3_int64 rowid) {
        static_cast<Store*>(self)->row_written(table, rowid);
      },
      this);
  // A rollback hook means any rows already noted may belong to undone writes, so every watch is
  // marked lost.
  sqlite3_rollback_hook(db, [](void* self) { static_cast<Store*>(self)->all_lost(); }, this);
  sqlite3_set_authorizer(
      db,
      [](void*, int action, const char*, const char*, const char*, const char*) {
        // IGNORE on a delete makes SQLite skip the truncate optimisation and delete row by row, so
        // each deleted row still reaches the update hook; returning SQLITE_OK lets every other
        // action run unchanged.
        return action == SQLITE_DELETE ? SQLITE_IGNORE : SQLITE_OK;
      },
      nullptr);
}

Store::~Store() {
  // The watches go before the connection closes: no hook may reach them then.
  if (writer_) {
    sqlite3_update_hook(writer_->db(), nullptr, nullptr);
    sqlite3_rollback_hook(writer_->db(), nullptr, nullptr);
  }
  // The watch states are shared with the TableWatch objects; closed tells them the store has
  // ended.
  for (auto& w : watches_) w->closed = true;
}

void Store::checkpoint() {
  if (pg_) return;  // PostgreSQL keeps its own log
  // TRUNCATE copies the log into the database and then empties the log file to zero bytes.
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Only PostgreSQL builds have a PgEngine to delete; in other builds the constructor throws before
// pg_ could be set.
void Store::PgEngineDelete::operator()([[maybe_unused]] store_detail::PgEngine* e) const {
#if CORVANTIS_POSTGRES
  delete e;
#endif
}

void Store::exec(const char* sql) {
  std::lock_guard<StoreLock> g(lock_);
#if CORVANTIS_POSTGRES
  if (pg_) return pg_->exec(sql);
#endif
  writer_->exec(sql);
}

// Holds lock_ for the transaction's whole life. callbacks_at_start_ records how many callbacks
// were already queued. For example, if an outer transaction queued 2 and this nested one adds 1
// and is then undone, resize(2) drops only its own.
Store::Transaction::Transaction(Store& s)
    : s_(s), hold_(s.lock_), nested_(s.open_transactions_ > 0), callbacks_at_start_(s.after_commit_.size()) {
  // IMMEDIATE takes the file's write lock at once, so a transaction never
  // fails half-way for want of it.
  s_.exec(nested_ ? "SAVEPOINT nested" : s_.pg_ ? "BEGIN" : "BEGIN IMMEDIATE");
  // The count rises only after BEGIN succeeded; if BEGIN throws, no destructor runs, so the count
  // stays right.
  ++s_.open_transactions_;
}

Store::Transaction::~Transaction() {
  // A transaction left without commit(), by return or exception, is undone.
  if (!done_) {
    s_.undo(nested_);
    s_.after_commit_.resize(callbacks_at_start_);  // what the undone writes would have done outside
  }
  --s_.open_transactions_;
}

// A nested commit only releases its savepoint, and its callbacks wait for the outermost commit.
// The outermost commit counts one transaction, and its callbacks are moved out and cleared before
// any of them runs.
void Store::Transaction::commit() {
  s_.exec(nested_ ? "RELEASE nested" : "COMMIT");
  done_ = true;
  if (nested_) return;
  s_.counters_.transactions.add();
  auto callbacks = std::move(s_.after_commit_);
  s_.after_commit_.clear();
  for (auto& fn : callbacks) fn();
}

void Store::after_commit(std::function<void()> fn) {
  std::lock_guard<StoreLock> g(lock_);
  // With no transaction open there is nothing to wait for, so fn runs at once under the lock.
  if (open_transactions_ == 0) return fn();
  after_commit_.push_back(std::move(fn));
}

void Store::pause_after_conflict(int attempt) {
  counters_.busy_retries.add();
  // A random pause that grows with each attempt (2 ms, then up to 32 ms), so
  // that the two sides of a deadlock do not meet again in step: the other
  // side, woken by the undo, takes its locks first.
  thread_local std::minstd_rand random{std::random_device{}()};
  // The ceiling doubles per attempt and stops at attempt 5. Attempt 1 gives 2000 µs, so the pause
  // is 1000 to 2000 µs; attempt 3 gives 8000 µs, so the pause is 4000 to 8000 µs; attempt 5 or
  // later gives 32000 µs.
  const int ceiling_us = 2000 << std::min(attempt - 1, 4);
  std::uniform_int_distribution<int> pause(ceiling_us / 2, ceiling_us);
  std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
}

// On SQLite this only checks that a transaction is open, since lock_ already serialises every
// writer in the process.
void Store::take_turn([[maybe_unused]] std::string_view name) {
  std::lock_guard<StoreLock> g(lock_);
  if (open_transactions_ == 0) throw StoreError("taking a turn needs an open transaction");
#if CORVANTIS_POSTGRES
  if (pg_) pg_->take_turn(name);
#endif
}

std::optional<Row> Store::one_locked(std::string_view sql, Args args) {
  std::lock_guard<StoreLock> g(lock_);
  if (open_transactions_ == 0) throw StoreError("a locking read needs an open transaction");
#if CORVANTIS_POSTGRES
  if (pg_) {
    // FOR UPDATE is appended to the text as given, so sql must be a plain SELECT that allows it;
    // the row stays locked until the transaction ends.
    auto rows = pg_->read(std::string(sql) + " FOR UPDATE", args.begin(), args.size(), true, true);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }
#endif
  // This thread holds lock_, so the read runs on the writing connection, inside the immediate
  // transaction that already excludes other writers.
  return one(sql, args);
}

// SQLite always grants the claim, because the whole transaction already holds the file's write
// lock.
bool Store::claim([[maybe_unused]] std::string_view table, [[maybe_unused]] std::int64_t id) {
  std::lock_guard<StoreLock> g(lock_);
  if (open_transactions_ == 0) throw StoreError("a claim needs an open transaction");
#if CORVANTIS_POSTGRES
  if (pg_) return pg_->claim(table, id);
#endif
  return true;
}

void Store::undo(bool nested) noexcept {
  all_lost();  // a savepoint's undo calls no rollback hook
#if CORVANTIS_POSTGRES
  if (pg_) return pg_->undo(nested);
#endif
  sqlite3* db = writer_->db();
  // Some failures (a full disk, for one) end the whole transaction by
  // themselves; then there is nothing left to undo.
  if (sqlite3_get_autocommit(db)) return;
  // Rolling back to the savepoint keeps it open, so it is then released and the outer transaction
  // goes on without it.
  if (nested) {
    sqlite3_exec(db, "ROLLBACK TO nested", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "RELEASE nested", nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

namespace {

// A result column as a value: integers, doubles, null, and text (blobs too).
boost::json::value column_value(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(st, col);
    case SQLITE_FLOAT: return sqlite3_column_double(st, col);
    case SQLITE_NULL: return nullptr;
    default: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      // The byte count is passed explicitly, so text with embedded zero bytes and blobs keep their
      // full length; a null pointer becomes an empty string.
      return boost::json::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    }
  }
}

}  // namespace

template <class Fn>
decltype(auto) Store::reading(Fn&& fn) {
  // Without a read pool (no write-ahead log), or when this thread holds lock_, the read uses the
  // writing connection, where it sees this thread's uncommitted writes. Otherwise a leased
  // connection is returned to the pool when the lease ends, after fn has returned.
  if (!readers_ || lock_.held_here()) {
    std::lock_guard<StoreLock> g(lock_);
    return fn(*writer_);
  }
  auto lease = readers_->take();
  return fn(*lease);
}

Written Store::run_write(std::string_view sql, const boost::json::value* args, std::size_t n) {
  std::lock_guard<StoreLock> g(lock_);
#if CORVANTIS_POSTGRES
  if (pg_) {
    // Inside a transaction a conflict is not retried here; it propagates to the transaction's
    // owner, which must undo the whole transaction.
    if (open_transactions_ > 0) return pg_->write(sql, args, n);
    // A write on its own is its own transaction: one that a conflict undid
    // is made again, as batch() does.
    for (int attempt = 1;; ++attempt) {
      try {
        const Written w = pg_->write(sql, args, n);
        counters_.transactions.add();
        return w;
      } catch (const StoreConflict&) {
        if (attempt >= CONFLICT_ATTEMPTS) throw;
        // The undone attempt's noted rows can no longer be trusted, so every watch is marked lost.
        all_lost();
        pause_after_conflict(attempt);
      }
    }
  }
#endif
  sqlite3_stmt* st = writer_->prepare(sql);
  ResetOnExit reset{st};
  writer_->bind_all(st, args, n);
  int rc;
  // Rows a statement yields, such as those from RETURNING, are stepped past and discarded.
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) writer_->fail();
  // Only a statement run outside any transaction counts as one, since a transaction is counted at
  // its commit.
  if (open_transactions_ == 0) counters_.transactions.add();
  // sqlite3_last_insert_rowid is per connection, so a statement that inserts nothing reports the
  // id of the connection's last insert.
  return Written{sqlite3_last_insert_rowid(writer_->db()), sqlite3_changes64(writer_->db())};
}

std::vector<Row> Store::run_read(std::string_view sql, const boost::json::value* args,
                                 std::size_t n, bool first_only) {
#if CORVANTIS_POSTGRES
  if (pg_) {
    // The last argument tells the engine whether this thread holds the store lock; if it does, the
    // read is taken under it.
    if (!lock_.held_here()) return pg_->read(sql, args, n, first_only, false);
    std::lock_guard<StoreLock> g(lock_);
    return pg_->read(sql, args, n, first_only, true);
  }
#endif
  return reading([&](Connection& c) {
    sqlite3_stmt* st = c.prepare(sql);
    ResetOnExit reset{st};
    c.bind_all(st, args, n);
    std::vector<Row> rows;
    int cols = sqlite3_column_count(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      Row row;
      row.reserve(static_cast<std::size_t>(cols));
      // Columns are keyed by name, so when two columns share a name the later one wins.
      for (int col = 0; col < cols; ++col) row[sqlite3_column_name(st, col)] = column_value(st, col);
      rows.push_back(std::move(row));
      // ResetOnExit resets the statement even when only the first row was read.
      if (first_only) return rows;
    }
    if (rc != SQLITE_DONE) c.fail();
    return rows;
  });
}

// Both overloads pass a pointer and a count, so callers may use a braced list or a vector.
Written Store::q(std::string_view sql, Args args) { return run_write(sql, args.begin(), args.size()); }
Written Store::q(std::string_view sql, const std::vector<boost::json::value>& args) {
  return run_write(sql, args.data(), args.size());
}

std::optional<Row> Store::one(std::string_view sql, Args args) {
  auto rows = run_read(sql, args.begin(), args.size(), true);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}
std::optional<Row> Store::one(std::string_view sql, const std::vector<boost::json::value>& args) {
  auto rows = run_read(sql, args.data(), args.size(), true);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<Row> Store::allrows(std::string_view sql, Args args) {
  return run_read(sql, args.begin(), args.size(), false);
}
std::vector<Row> Store::allrows(std::string_view sql, const std::vector<boost::json::value>& args) {
  return run_read(sql, args.data(), args.size(), false);
}

// A cursor over a PostgreSQL result answers from it.
#if CORVANTIS_POSTGRES
#define CV_PG_CURSOR(call) \
  if (pg_) return store_detail::call
#else
// SQLite builds have no PostgreSQL cursor, so the macro expands to nothing.
#define CV_PG_CURSOR(call)
#endif

bool Cursor::is_null(int col) const {
  CV_PG_CURSOR(pg_is_null(pg_, row_, col));
  return sqlite3_column_type(st_, col) == SQLITE_NULL;
}
std::int64_t Cursor::int64(int col) const {
  CV_PG_CURSOR(pg_int64(pg_, row_, col));
  return sqlite3_column_int64(st_, col);
}
double Cursor::real(int col) const {
  CV_PG_CURSOR(pg_real(pg_, row_, col));
  return sqlite3_column_double(st_, col);
}

boost::json::value Cursor::value(int col) const {
  CV_PG_CURSOR(pg_value(pg_, row_, col));
  return column_value(st_, col);
}

// Writes one object in column order, for example {"id": 3, "name": "a", "at": null}; text and
// blobs are written as JSON strings.
void Cursor::append_json(std::string& out) const {
  CV_PG_CURSOR(pg_append_json(pg_, row_, out));
  const int cols = sqlite3_column_count(st_);
  out += '{';
  for (int col = 0; col < cols; ++col) {
    if (col > 0) out += ", ";
    json::write_string(out, sqlite3_column_name(st_, col));
    out += ": ";
    switch (sqlite3_column_type(st_, col)) {
      case SQLITE_INTEGER: json::write(out, boost::json::value(sqlite3_column_int64(st_, col))); break;
      case SQLITE_FLOAT: json::write(out, boost::json::value(sqlite3_column_double(st_, col))); break;
      case SQLITE_NULL: out += "null"; break;
      default: {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        json::write_string(out, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, col))));
      }
    }
  }
  out += '}';
}

#undef CV_PG_CURSOR

// fn sees the cursor only during its call; the next step moves it to the following row.
void Store::each(std::string_view sql, Args args, const std::function<void(const Cursor&)>& fn) {
#if CORVANTIS_POSTGRES
  if (pg_) {
    if (!lock_.held_here()) return pg_->each(sql, args.begin(), args.size(), false, fn);
    std::lock_guard<StoreLock> g(lock_);
    return pg_->each(sql, args.begin(), args.size(), true, fn);
  }
#endif
  reading([&](Connection& c) {
    sqlite3_stmt* st = c.prepare(sql);
    ResetOnExit reset{st};
    c.bind_all(st, args.begin(), args.size());
    Cursor cur(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) fn(cur);
    if (rc != SQLITE_DONE) c.fail();
  });
}

// For example, row "(?, ?)" with n=3 gives "VALUES (?, ?), (?, ?), (?, ?)". The reserve counts 2
// extra characters per row for the ", " separators.
std::string values_list(std::string_view row, std::size_t n) {
  std::string out = "VALUES ";
  out.reserve(out.size() + n * (row.size() + 2));
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += row;
  }
  return out;
}

// Returns the largest of 256, 64, 16 and 4 that fits. 300 rows are split 256, 16, 16, 4, 4, 4; 0
// to 3 rows left give 1 per statement.
std::size_t rows_per_statement(std::size_t left) {
  for (std::size_t n : {256u, 64u, 16u, 4u})
    if (left >= n) return n;
  return 1;
}

std::int64_t Store::data_version() {
#if CORVANTIS_POSTGRES
  if (pg_) return pg_->data_version(lock_.held_here());
#endif
  std::lock_guard<StoreLock> g(lock_);
  sqlite3_stmt* st = writer_->prepare("PRAGMA data_version");
  ResetOnExit reset{st};
  if (sqlite3_step(st) != SQLITE_ROW) writer_->fail();
  return sqlite3_column_int64(st, 0);
}

std::int64_t Store::users_written() {
  if (!pg_) throw StoreError("the count of writes to users is kept on PostgreSQL only");
  // one() takes the store lock only if this thread already holds it.
  const auto r = one("SELECT n FROM corvantis_changes WHERE name = 'users'");
  if (!r) throw StoreError("the count of writes to users is missing (schema version 5)");
  return r->at("n").as_int64();
}

namespace {
// More rows than this between two takes: the watch gives up counting (lost).
constexpr std::size_t MAX_WATCHED_ROWS = 1 << 16;
}  // namespace

void Store::row_written(const char* table, std::int64_t rowid) {
  for (auto& w : watches_) {
    if (w->lost || w->table != table) continue;
    // Past MAX_WATCHED_ROWS (65536) noted rows, the watch switches to lost and frees its list
    // rather than growing.
    if (w->rows.size() >= MAX_WATCHED_ROWS) {
      w->lost = true;
      w->rows.clear();
      continue;
    }
    w->rows.push_back(rowid);
  }
}

void Store::all_lost() {
  for (auto& w : watches_) {
    w->lost = true;
    w->rows.clear();
  }
}

TableWatch::TableWatch(Store& store, std::string table)
    : store_(store), state_(std::make_shared<store_detail::WatchState>()) {
  state_->table = std::move(table);
  std::lock_guard<StoreLock> hold(store_.lock_);
  // A state whose only owner is the store belongs to a TableWatch that no longer exists, so it is
  // dropped here, under the lock.
  std::erase_if(store_.watches_, [](const auto& w) { return w.use_count() == 1; });  // watches gone
  store_.watches_.push_back(state_);
}

TableWatch::Changes TableWatch::take() {
  if (store_.pg_) return Changes{};  // no row hooks: lost
  std::lock_guard<StoreLock> hold(store_.lock_);
  // data_version takes lock_ again; StoreLock lets the holding thread re-enter.
  const std::int64_t version = store_.data_version();
  Changes out;
  // A commit by another connection since the last take is invisible to the hooks, so it also makes
  // the result lost.
  out.lost = state_->lost || version != version_;
  if (!out.lost) {
    out.rows.swap(state_->rows);
    // A row written several times is reported once; for example, [5, 3, 5] becomes [3, 5].
    std::sort(out.rows.begin(), out.rows.end());
    out.rows.erase(std::unique(out.rows.begin(), out.rows.end()), out.rows.end());
  }
  // Whatever the result, the watch starts afresh from this version.
  state_->rows.clear();
  state_->lost = false;
  version_ = version;
  return out;
}

bool TableWatch::settled() {
  if (store_.pg_) return true;
  std::lock_guard<StoreLock> hold(store_.lock_);
  // True when no other connection has committed since the last take.
  return store_.data_version() == version_;
}

void Store::audit(std::int64_t actor, std::string_view action, std::string_view detail) {
  // The detail is shortened with json::cut to 300 before it is stored, along with the store
  // clock's now().
  q("INSERT INTO audit(actor, action, detail, at) VALUES (?, ?, ?, ?)",
    {actor, boost::json::string_view(action.data(), action.size()),
     boost::json::value(json::cut(detail, 300)), now()});
}

void Store::audit(std::int64_t actor, std::string_view action, std::int64_t detail) {
  // The number is stored as its decimal text.
  audit(actor, action, std::to_string(detail));
}

}  // namespace cv
