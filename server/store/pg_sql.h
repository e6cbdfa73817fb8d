// The statements as the domains write them (SQLite's dialect, kept to what
// both engines share) in the form PostgreSQL takes: numbered placeholders,
// the new row's key handed back by an insert, and the schema script in
// PostgreSQL's types. Pure text work, the same on every platform.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace cv::store_detail {

// Each table's integer key column, by table name (the rowid a SQLite insert gives).
using KeyColumns = std::map<std::string, std::string, std::less<>>;

struct PgStatement {
  std::string sql;     // the statement for PostgreSQL
  int parameters = 0;  // how many values it takes
};

// "?" outside quotes and identifiers becomes $1, $2, ... in order; INSERT OR
// REPLACE (by the integer key) and OR IGNORE become ON CONFLICT clauses; an INSERT
// into a table of keys (without a RETURNING of its own) gets
// "RETURNING <key>", so that it gives the new row's key.
PgStatement pg_statement(std::string_view sql, const KeyColumns& keys);

// The schema script's CREATE TABLE statements in PostgreSQL's types: INTEGER
// is BIGINT (an INTEGER PRIMARY KEY numbered as SQLite numbers rows, the
// highest plus one, when not given), REAL is DOUBLE PRECISION and TEXT
// compares byte by byte (COLLATE "C", as SQLite does); the columns kept as
// sent are jsonb. The rest passes as written. keys gets each table's integer
// key.
std::string pg_schema(std::string_view sqlite_script, KeyColumns& keys);

}  // namespace cv::store_detail
