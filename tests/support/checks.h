// Checks shared by the HTTP-level tests: member order, error envelopes, and a
// second connection to the server's database file for reads and fixtures
// that no route offers.
#pragma once

#include "support/test_server.h"

#include <boost/json.hpp>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace cv::test {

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

// A second connection to the server's database file.
class Db {
 public:
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open the test database");
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg + " in " + sql);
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
  bool is_null(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    bool null = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_NULL;
    sqlite3_finalize(st);
    return null;
  }
  double num(const std::string& sql) { return std::stod(text(sql)); }
  long long count(const std::string& sql) { return std::stoll(text("SELECT count(*) FROM " + sql)); }
  // "action:detail" of every audit entry, in order, joined by " ".
  std::string audit_trail(long long from_id = 0) {
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT action, detail FROM audit WHERE id > " + std::to_string(from_id) + " ORDER BY id";
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += " ";
      out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out += ":";
      if (sqlite3_column_type(st, 1) != SQLITE_NULL) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    return out;
  }
  long long last_audit() {
    std::string t = text("SELECT coalesce(max(id), 0) FROM audit");
    return std::stoll(t);
  }
  sqlite3* raw() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace cv::test
