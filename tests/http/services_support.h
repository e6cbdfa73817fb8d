// Small helpers shared by the service tests: JSON bodies, signed-in accounts
// and direct reads of the server's database file.
#pragma once

#include "support/test_server.h"

#include <boost/json.hpp>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace cv::test::services {

inline boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

// The member names of an object, in order, joined by ",".
inline std::string keys(const boost::json::value& v) {
  std::string out;
  for (const auto& kv : v.as_object()) {
    if (!out.empty()) out += ",";
    out += std::string(kv.key());
  }
  return out;
}

inline void expect_error(const Response& r, int status, const std::string& code) {
  EXPECT_EQ(r.status, status) << r.body;
  if (r.status == status) {
    EXPECT_EQ(r.json().at("error"), code.c_str()) << r.body;
  }
}

// A second connection to the server's database file, for checks and fixtures
// that no route offers.
class Db {
 public:
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open the test database");
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }
  // The first column of the first row as text ("" for NULL or no row).
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  long long count(const std::string& table) { return std::stoll(text("SELECT count(*) FROM " + table)); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace cv::test::services
