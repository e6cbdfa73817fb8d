#include "store/store.h"

#include "json/json_write.h"
#include "json/values.h"
#include "store/schema.h"

#include <sqlite3.h>

#include <boost/json.hpp>

#include <chrono>
#include <cmath>
#include <string>
#include <unordered_map>

namespace cv {

struct Store::Cache {
  // Prepared statements by SQL text; only touched under the store lock.
  std::unordered_map<std::string, sqlite3_stmt*> stmts;
};

namespace {

std::unique_ptr<Store> g_store;

// Resets a statement when it leaves scope, so it never holds a read open.
struct Reset {
  sqlite3_stmt* st;
  ~Reset() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

}  // namespace

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Store::Store(const std::string& path) : cache_(std::make_unique<Cache>()) {
  // Every call into SQLite is made under lock_, so the connection's own
  // per-call mutex would only add cost (each column read would take it).
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open database " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  try {
    exec("PRAGMA journal_mode=WAL");
    exec(SCHEMA_SQL);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Store::~Store() {
  for (auto& kv : cache_->stmts) sqlite3_finalize(kv.second);
  if (db_) sqlite3_close(db_);
}

void Store::exec(const char* sql) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw StoreError(msg);
  }
}

Store::Transaction::Transaction(Store& s) : s_(s), hold_(s.lock_), nested_(s.open_transactions_ > 0) {
  // IMMEDIATE takes the file's write lock at once, so a transaction never
  // fails half-way for want of it.
  s_.exec(nested_ ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
  ++s_.open_transactions_;
}

Store::Transaction::~Transaction() {
  if (!done_) s_.undo(nested_);
  --s_.open_transactions_;
}

void Store::Transaction::commit() {
  s_.exec(nested_ ? "RELEASE nested" : "COMMIT");
  done_ = true;
}

void Store::undo(bool nested) noexcept {
  // Some failures (a full disk, for one) end the whole transaction by
  // themselves; then there is nothing left to undo.
  if (sqlite3_get_autocommit(db_)) return;
  if (nested) {
    sqlite3_exec(db_, "ROLLBACK TO nested", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE nested", nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

sqlite3_stmt* Store::prepare(std::string_view sql) {
  std::string key(sql);
  auto it = cache_->stmts.find(key);
  if (it != cache_->stmts.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &st, nullptr) != SQLITE_OK)
    throw StoreError(sqlite3_errmsg(db_));
  cache_->stmts.emplace(std::move(key), st);
  return st;
}

void Store::bind_all(sqlite3_stmt* st, const boost::json::value* args, std::size_t n) {
  if (static_cast<int>(n) != sqlite3_bind_parameter_count(st))
    throw StoreError("statement takes " + std::to_string(sqlite3_bind_parameter_count(st)) +
                     " values, " + std::to_string(n) + " given");
  for (std::size_t i = 0; i < n; ++i) {
    const auto& v = args[i];
    int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    switch (v.kind()) {
      case boost::json::kind::null: rc = sqlite3_bind_null(st, idx); break;
      case boost::json::kind::bool_: rc = sqlite3_bind_int64(st, idx, v.get_bool() ? 1 : 0); break;
      case boost::json::kind::int64: rc = sqlite3_bind_int64(st, idx, v.get_int64()); break;
      case boost::json::kind::uint64:
        rc = sqlite3_bind_int64(st, idx, json::to_int(v));
        break;
      case boost::json::kind::double_:
        // An infinity would be stored as such and then written into answers
        // as text no JSON reader accepts; NaN would silently become NULL.
        if (!std::isfinite(v.get_double()))
          throw StoreError("value " + std::to_string(idx) + " is not a finite number: " +
                           json::repr_double(v.get_double()));
        rc = sqlite3_bind_double(st, idx, v.get_double());
        break;
      case boost::json::kind::string: {
        const auto& s = v.get_string();
        rc = sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      default:
        throw StoreError("value " + std::to_string(idx) + " cannot be stored: unsupported type");
    }
    if (rc != SQLITE_OK) throw StoreError(sqlite3_errmsg(db_));
  }
}

Written Store::run_write(std::string_view sql, const boost::json::value* args, std::size_t n) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  sqlite3_stmt* st = prepare(sql);
  Reset reset{st};
  bind_all(st, args, n);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throw StoreError(sqlite3_errmsg(db_));
  return Written{sqlite3_last_insert_rowid(db_), sqlite3_changes64(db_)};
}

std::vector<Row> Store::run_read(std::string_view sql, const boost::json::value* args,
                                 std::size_t n, bool first_only) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  sqlite3_stmt* st = prepare(sql);
  Reset reset{st};
  bind_all(st, args, n);
  std::vector<Row> rows;
  int cols = sqlite3_column_count(st);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Row row;
    row.reserve(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) {
      const char* name = sqlite3_column_name(st, c);
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: row[name] = sqlite3_column_int64(st, c); break;
        case SQLITE_FLOAT: row[name] = sqlite3_column_double(st, c); break;
        case SQLITE_NULL: row[name] = nullptr; break;
        default: {
          auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          row[name] = boost::json::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
        }
      }
    }
    rows.push_back(std::move(row));
    if (first_only) return rows;
  }
  if (rc != SQLITE_DONE) throw StoreError(sqlite3_errmsg(db_));
  return rows;
}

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

bool Cursor::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
std::int64_t Cursor::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Cursor::real(int col) const { return sqlite3_column_double(st_, col); }

void Store::each(std::string_view sql, Args args, const std::function<void(const Cursor&)>& fn) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  sqlite3_stmt* st = prepare(sql);
  Reset reset{st};
  bind_all(st, args.begin(), args.size());
  Cursor cur(st);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) fn(cur);
  if (rc != SQLITE_DONE) throw StoreError(sqlite3_errmsg(db_));
}

std::int64_t Store::data_version() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  unsigned v = 0;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &v);
  return v;
}

void Store::audit(std::int64_t actor, std::string_view action, std::string_view detail) {
  q("INSERT INTO audit(actor, action, detail, at) VALUES (?, ?, ?, ?)",
    {actor, boost::json::string_view(action.data(), action.size()),
     boost::json::value(json::cut(detail, 300)), now()});
}

void Store::audit(std::int64_t actor, std::string_view action, std::int64_t detail) {
  audit(actor, action, std::to_string(detail));
}

Store& store() { return *g_store; }

void open_store(const std::string& path) { g_store = std::make_unique<Store>(path); }

}  // namespace cv
