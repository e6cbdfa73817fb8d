// The PostgreSQL engine behind the store: one writing connection that the
// store uses only under its lock, and reading connections lent to one
// thread for one read, as the SQLite engine has them. Statements arrive in
// the domains' dialect and are translated once each (store/pg_sql.h) and
// prepared once per connection; values come back with the types SQLite
// gives (integers, doubles, texts, null), so that answers are the same bytes
// on both engines.
#pragma once

#include "store/migrate.h"
#include "store/pg_sql.h"
#include "store/store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace cv::store_detail {

// True when CORVANTIS_DB names a PostgreSQL database (a libpq URI).
bool is_postgres_uri(std::string_view db);
// The URI without its password, for messages and the start-up line.
std::string without_password(std::string_view uri);

class PgConnection;

class PgEngine {
 public:
  // Connects (throws StoreError with one line naming the URI without its
  // password when the URI does not parse, the server cannot be reached or
  // refuses the sign-in) and brings the schema up to date.
  explicit PgEngine(const std::string& uri);
  ~PgEngine();
  PgEngine(const PgEngine&) = delete;
  PgEngine& operator=(const PgEngine&) = delete;

  // The writing connection's side: only under the store lock.
  Written write(std::string_view sql, const boost::json::value* args, std::size_t n);
  void exec(const char* sql);
  void undo(bool nested) noexcept;
  // Store::data_version; on the writing connection when on_writer (under
  // the store lock), else on a reading one. Safe from any thread.
  std::int64_t data_version(bool on_writer);
  // A transaction's advisory lock by name (Store::take_turn).
  void take_turn(std::string_view name);
  // A transaction's advisory lock of one row, if free (Store::claim).
  bool claim(std::string_view table, std::int64_t id);

  // A read on the writing connection (on_writer, under the store lock) or a reading one.
  std::vector<Row> read(std::string_view sql, const boost::json::value* args, std::size_t n, bool first_only,
                        bool on_writer);
  void each(std::string_view sql, const boost::json::value* args, std::size_t n, bool on_writer,
            const std::function<void(const Cursor&)>& fn);

  const std::optional<SchemaUpgrade>& schema_upgrade() const { return upgrade_; }

 private:
  template <class Fn>
  decltype(auto) on(bool on_writer, Fn&& fn);
  template <class Fn>
  decltype(auto) retried_read(bool on_writer, Fn&& fn);

  const std::string uri_;
  KeyColumns keys_;
  std::unique_ptr<PgConnection> writer_;
  std::mutex idle_mu_;
  std::vector<std::unique_ptr<PgConnection>> idle_;  // under idle_mu_
  std::optional<SchemaUpgrade> upgrade_;
  // data_version(): the latest snapshot read and how many differing ones were
  // read; under version_mu_.
  std::mutex version_mu_;
  std::string last_snapshot_;
  std::int64_t snapshots_seen_ = 0;
  // The oid of the store's schema, read at the first claim; under the store lock.
  std::optional<std::uint32_t> schema_oid_;
};

// A PostgreSQL result row's columns, for Cursor.
bool pg_is_null(const pg_result* r, int row, int col);
std::int64_t pg_int64(const pg_result* r, int row, int col);
double pg_real(const pg_result* r, int row, int col);
boost::json::value pg_value(const pg_result* r, int row, int col);
void pg_append_json(const pg_result* r, int row, std::string& out);

}  // namespace cv::store_detail
