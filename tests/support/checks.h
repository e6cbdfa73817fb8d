// Checks shared by the HTTP-level tests: member order, error envelopes, and a
// second connection to the server's database file for reads and fixtures
// that no route offers.
#pragma once

#include "support/test_server.h"

#include <boost/json.hpp>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// A second connection to the server's database (a SQLite file, or a
// PostgreSQL database named by a URI): reads and fixtures that no route
// offers. Values read as text have SQLite's form on both engines.
class Db {
 public:
  explicit Db(const std::string& path) {
    if (is_postgres(path)) {
      pg_ = PQconnectdb(path.c_str());
      if (PQstatus(pg_) != CONNECTION_OK) throw std::runtime_error(std::string("test database: ") + PQerrorMessage(pg_));
      PQsetNoticeProcessor(pg_, [](void*, const char*) {}, nullptr);
      return;
    }
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open the test database");
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Db() {
    if (pg_) PQfinish(pg_);
    sqlite3_close(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  static bool is_postgres(const std::string& path) { return path.rfind("postgresql://", 0) == 0; }
  bool postgres() const { return pg_ != nullptr; }

  void exec(const std::string& sql) {
    if (pg_) {
      PGresult* r = PQexec(pg_, sql.c_str());
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      std::string msg = ok ? "" : PQresultErrorMessage(r);
      PQclear(r);
      if (!ok) throw std::runtime_error(msg + " in " + sql);
      return;
    }
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg + " in " + sql);
    }
  }
  // Every row of the result; each value as text, nullopt for NULL.
  std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql) {
    std::vector<std::vector<std::optional<std::string>>> out;
    if (pg_) {
      PGresult* r = PQexec(pg_, sql.c_str());
      if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(msg + " in " + sql);
      }
      for (int i = 0; i < PQntuples(r); ++i) {
        auto& row = out.emplace_back();
        for (int c = 0; c < PQnfields(r); ++c) {
          if (PQgetisnull(r, i, c)) {
            row.emplace_back();
          } else if (PQftype(r, c) == 701 || PQftype(r, c) == 700) {  // float8, float4: SQLite's text of a REAL
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.15g", std::strtod(PQgetvalue(r, i, c), nullptr));
            std::string t = buf;
            if (t.find_first_of(".eni") == std::string::npos) t += ".0";
            row.emplace_back(t);
          } else {
            row.emplace_back(PQgetvalue(r, i, c));
          }
        }
      }
      PQclear(r);
      return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto& row = out.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* v = sqlite3_column_text(st, c);
        if (sqlite3_column_type(st, c) == SQLITE_NULL) row.emplace_back();
        else row.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
      }
    }
    sqlite3_finalize(st);
    return out;
  }
  // The first column of the first row as text ("" for NULL or no row).
  std::string text(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() || !r[0][0] ? std::string() : *r[0][0];
  }
  bool is_null(const std::string& sql) {
    auto r = rows(sql);
    return !r.empty() && !r[0].empty() && !r[0][0];
  }
  double num(const std::string& sql) { return std::stod(text(sql)); }
  long long count(const std::string& sql) { return std::stoll(text("SELECT count(*) FROM " + sql)); }
  // "action:detail" of every audit entry, in order, joined by " ".
  std::string audit_trail(long long from_id = 0) {
    std::string out;
    for (const auto& row : rows("SELECT action, detail FROM audit WHERE id > " + std::to_string(from_id) + " ORDER BY id")) {
      if (!out.empty()) out += " ";
      out += row[0].value_or("");
      out += ":";
      out += row[1].value_or("");
    }
    return out;
  }
  // The platform's tables, and a table's columns in order.
  std::vector<std::string> tables() {
    return first_column(pg_ ? "SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
                              "AND tablename <> 'corvantis_schema' ORDER BY tablename"
                            : "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  }
  std::vector<std::string> columns(const std::string& table) {
    return first_column(pg_ ? "SELECT column_name FROM information_schema.columns WHERE table_schema = "
                              "current_schema() AND table_name = '" + table + "' ORDER BY ordinal_position"
                            : "SELECT name FROM pragma_table_info('" + table + "')");
  }
  // Every row of a table as text, in the order rows were added (by key on PostgreSQL).
  std::string dump(const std::string& table) {
    std::string out;
    for (const auto& row : rows("SELECT * FROM " + table + (pg_ ? " ORDER BY 1" : " ORDER BY rowid"))) {
      for (const auto& v : row) out += v.value_or("NULL") + "|";
      out += "\n";
    }
    return out;
  }
  // From now on, the statements that the trigger event (SQLite's form:
  // "INSERT ON audit WHEN NEW.action = 'x'") names fail with "injected failure".
  void inject_failure(const std::string& event) {
    if (!pg_) {
      exec("CREATE TRIGGER injected BEFORE " + event + " BEGIN SELECT RAISE(FAIL, 'injected failure'); END");
      return;
    }
    const std::size_t when = event.find(" WHEN ");
    const std::string on = event.substr(0, when);
    injected_table_ = on.substr(on.rfind(' ') + 1);
    exec("CREATE OR REPLACE FUNCTION injected() RETURNS trigger LANGUAGE plpgsql AS "
         "$$BEGIN RAISE EXCEPTION 'injected failure'; END$$");
    exec("CREATE TRIGGER injected BEFORE " + on + " FOR EACH ROW " +
         (when == std::string::npos ? "" : "WHEN (" + event.substr(when + 6) + ") ") + "EXECUTE FUNCTION injected()");
  }
  void remove_failure() { exec(pg_ ? "DROP TRIGGER injected ON " + injected_table_ : "DROP TRIGGER injected"); }
  long long last_audit() {
    std::string t = text("SELECT coalesce(max(id), 0) FROM audit");
    return std::stoll(t);
  }
  sqlite3* raw() { return db_; }

 private:
  std::vector<std::string> first_column(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : rows(sql)) out.push_back(row.at(0).value_or(""));
    return out;
  }
  std::string injected_table_;
  sqlite3* db_ = nullptr;
  PGconn* pg_ = nullptr;
};

}  // namespace cv::test
