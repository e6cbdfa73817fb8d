// One SQLite connection with its prepared statements, used by one thread at
// a time: the store's writing connection under the store lock, or one of its
// reading connections lent to one thread for one read.
#pragma once

#include "metrics/metrics.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace cv::store_detail {

class Connection {
 public:
  // Opens path with SQLite's open flags and a 5,000 ms busy timeout; throws
  // StoreError when it cannot. Each retry of a statement that found the file
  // locked by another connection adds one to busy_retries when given.
  Connection(const std::string& path, int flags, metrics::Counter* busy_retries = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }
  // The statement for sql, prepared once and kept for the connection's life.
  sqlite3_stmt* prepare(std::string_view sql);
  // Binds args in order; a non-finite double or an unsupported kind throws StoreError.
  void bind_all(sqlite3_stmt* st, const boost::json::value* args, std::size_t n);
  // Runs one or more statements without results; throws StoreError on failure.
  void exec(const char* sql);
  // StoreError carrying the connection's latest error message.
  [[noreturn]] void fail() const;

 private:
  static int on_busy(void* self, int tries);
  sqlite3* db_ = nullptr;
  metrics::Counter* busy_retries_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
};

// Resets a statement when it leaves scope, so it never holds a read open.
struct ResetOnExit {
  sqlite3_stmt* st;
  ~ResetOnExit();
};

}  // namespace cv::store_detail
