// Bringing a database's schema to this program's version, the same steps for
// every engine: the engine supplies its transaction, its version record and
// its dialect of the base script through SchemaHost.
#pragma once

#include "store/schema.h"

#include <cstdint>
#include <optional>

namespace cv::store_detail {

// One engine's database as the schema steps need it. Every call but begin()
// runs inside the transaction that begin() opens.
class SchemaHost {
 public:
  virtual ~SchemaHost() = default;
  // Opens the transaction holding the database's write lock from the start,
  // so that of two servers starting on one database the second sees the
  // first one's result.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // True while the database holds no table at all.
  virtual bool is_empty() = 0;
  // The recorded version; 0 when none was ever recorded.
  virtual int version() = 0;
  virtual void set_version(int version) = 0;
  // Runs statements without results.
  virtual void run(const char* sql) = 0;
  // Runs a change's PostgreSQL-only statements (Migration::postgres_sql) as
  // written; nothing on SQLite.
  virtual void run_postgres(const char* sql) = 0;
  // The first column of the first row of a read, as an integer; nothing
  // without a row.
  virtual std::optional<std::int64_t> first_integer(const char* sql) = 0;
};

// In one transaction: refuses a database newer than this program (StoreError
// naming both versions) and one that a change cannot take (its refusal), runs base_script (which creates only what is
// missing), then every change above the recorded version, and records the
// new version. Gives what was done to a database that had tables before and
// an older version; nothing for a new database or an up-to-date one. Nothing
// is changed when any step fails.
std::optional<SchemaUpgrade> bring_up_to_date(SchemaHost& db, const char* base_script);

}  // namespace cv::store_detail
