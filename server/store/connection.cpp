/*
 * Wraps one SQLite handle: it opens the file with a counted busy handler, caches a prepared
 * statement per distinct SQL text, binds JSON values as parameters, runs plain scripts, and turns
 * SQLite failures into StoreError. Statements returned by prepare stay owned by the connection and
 * are finalized in the destructor before the handle closes; ResetOnExit resets and unbinds one
 * after each use so the cached statement can run again.
 */
#include "store/connection.h"

#include "json/json_write.h"
#include "json/values.h"
#include "store/store.h"

#include <sqlite3.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace cv::store_detail {

namespace {

// SQLite's own waits between tries of a locked file, in milliseconds: short
// at first, then a tenth of a second, up to BUSY_TIMEOUT_MS in all.
constexpr int BUSY_DELAYS_MS[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr int BUSY_TIMEOUT_MS = 5000;

}  // namespace

// The busy timeout as SQLite's sqlite3_busy_timeout does it, counted.
int Connection::on_busy(void* self, int tries) {
  // From the number of earlier tries, the time already slept is rebuilt and the next delay picked;
  // past the table every wait is 100 ms. For example, tries 12 has waited 328 ms and sleeps 100;
  // tries 58 has waited 4928 ms, so its delay is cut to 72; tries 59 has waited 5028 ms and gives
  // up.
  constexpr int n = static_cast<int>(std::size(BUSY_DELAYS_MS));
  int waited = 0;
  for (int i = 0; i < std::min(tries, n); ++i) waited += BUSY_DELAYS_MS[i];
  if (tries >= n) waited += (tries - n) * BUSY_DELAYS_MS[n - 1];
  int delay = BUSY_DELAYS_MS[std::min(tries, n - 1)];
  if (waited + delay > BUSY_TIMEOUT_MS) {
    delay = BUSY_TIMEOUT_MS - waited;
    // Returning 0 makes SQLite stop retrying and report the busy error.
    if (delay <= 0) return 0;
  }
  auto* c = static_cast<Connection*>(self);
  // Only retries that actually sleep are counted.
  if (c->busy_retries_) c->busy_retries_->add();
  sqlite3_sleep(delay);
  return 1;
}

Connection::Connection(const std::string& path, int flags, metrics::Counter* busy_retries)
    : busy_retries_(busy_retries) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message is read before closing, since a handle may exist even when opening failed.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open database " + path + ": " + msg);
  }
  // The handler keeps this pointer, which is why copying is deleted.
  sqlite3_busy_handler(db_, &Connection::on_busy, this);
}

Connection::~Connection() {
  for (auto& kv : stmts_) sqlite3_finalize(kv.second);
  sqlite3_close(db_);
}

void Connection::fail() const { throw StoreError(sqlite3_errmsg(db_)); }

sqlite3_stmt* Connection::prepare(std::string_view sql) {
  std::string key(sql);
  auto it = stmts_.find(key);
  if (it != stmts_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  // A failed prepare throws before anything is cached.
  if (sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &st, nullptr) != SQLITE_OK) fail();
  stmts_.emplace(std::move(key), st);
  return st;
}

void Connection::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw StoreError(msg);
  }
}

void Connection::bind_all(sqlite3_stmt* st, const boost::json::value* args, std::size_t n) {
  // The count must match exactly; missing or extra values throw rather than binding NULL.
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
        // SQLITE_TRANSIENT has SQLite copy the text, so args need not outlive the call.
        rc = sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      default:
        throw StoreError("value " + std::to_string(idx) + " cannot be stored: unsupported type");
    }
    if (rc != SQLITE_OK) fail();
  }
}

ResetOnExit::~ResetOnExit() {
  // Resetting ends any read the statement holds open; clearing bindings keeps one call's values
  // out of the next.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
}

}  // namespace cv::store_detail
