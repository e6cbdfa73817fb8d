// The statements as the domains write them (SQLite's dialect, kept to what
// both engines share) in the form PostgreSQL takes: numbered placeholders,
// the new row's key handed back by an insert, and the schema script in
// PostgreSQL's types. Pure text work, the same on every platform.
#pragma once

#include <cstdint>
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

// The advisory locks the store takes on PostgreSQL, each a pair of numbers:
// (KEY_LOCK_SPACE, a table's name_lock_id) while a new row of that table is
// numbered, (TURN_LOCK_SPACE, a name's) for Store::take_turn, and
// (claim_lock_space(table, schema), a row's id) for Store::claim. Pairs
// never meet the one-number lock that orders schema changes.
inline constexpr int KEY_LOCK_SPACE = 8791;
inline constexpr int TURN_LOCK_SPACE = 8792;
// FNV-1a of the name, kept to 31 bits: the same number in every process.
std::int32_t name_lock_id(std::string_view name);
// The first number of a table's claims in one schema (its oid): the table's
// name_lock_id mixed with the schema's oid, moved off the two numbers above
// should it ever be one of them. Advisory locks belong to the whole
// database, so stores on different schemas of one database would otherwise
// claim each other's rows of the same id; a table's claims in two schemas
// always differ.
std::int32_t claim_lock_space(std::string_view table, std::uint32_t schema);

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
