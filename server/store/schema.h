// The schema: the script every database starts from (version 0: the 13
// tables and their indexes, created only when missing) and the numbered
// changes made since, in order. A database records the version it was
// brought to; every later change to the schema is a new entry at the end of
// the list, never an edit of an earlier one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace cv {

extern const char* const SCHEMA_SQL;

struct Migration {
  int version;       // the version the database has once this has run
  const char* what;  // a few words for the start-up line
  const char* sql;   // statements in SQLite's types, which PostgreSQL takes translated (store/pg_sql.h)
  // A read that finds a row the change cannot take (its first column an
  // integer), run before the change; with a row found the start is refused
  // with refusal(that integer) and nothing is changed. Null: none.
  const char* refuse_if = nullptr;
  std::string (*refusal)(std::int64_t found) = nullptr;
  // Statements PostgreSQL alone runs after sql, as written (its functions
  // and triggers, which the two engines spell differently). Null: none.
  const char* postgres_sql = nullptr;
};

// The changes after version 0, in ascending version, each one higher than the last.
std::span<const Migration> migrations();

// The version this program brings every database to: the last change's.
int schema_version();

// What the start made of an older database: from and to which version, and
// the changes' descriptions joined by "; ".
struct SchemaUpgrade {
  int from = 0;
  int to = 0;
  std::string what;
};

}  // namespace cv
