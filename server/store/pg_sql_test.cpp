/*
 * Checks that pg_statement turns statements in SQLite's form into PostgreSQL's form and counts
 * their parameters. It also checks that pg_schema translates the schema script and fills the map
 * from table to key column that the statements then use.
 */
#include "store/pg_sql.h"

#include "store/schema.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::store_detail {
namespace {

TEST(PgSql, StatementsInPostgresForm) {
  KeyColumns keys;
  // pg_schema must run before pg_statement because it fills keys, which picks each insert's
  // RETURNING column. tokens is keyed by text, so it gets no entry and its inserts carry no
  // RETURNING.
  const std::string schema = pg_schema(SCHEMA_SQL, keys);
  struct Case {
    const char* sql;
    const char* expected;
    int parameters;
  } cases[] = {
      {"SELECT * FROM users WHERE email=? AND name='?' AND \"a?\"=?",
       "SELECT * FROM users WHERE email=$1 AND name='?' AND \"a?\"=$2", 2},
      {"UPDATE trips SET status='it''s?' WHERE id=?", "UPDATE trips SET status='it''s?' WHERE id=$1", 1},
      // An insert hands back the new row's key, under its own name.
      {"INSERT INTO trips(rider_id, status) VALUES (?, 'REQUESTED')",
       "INSERT INTO trips(rider_id, status) VALUES ($1, 'REQUESTED') RETURNING id", 1},
      {"INSERT INTO drivers(user_id, lat) VALUES (?, ?);", "INSERT INTO drivers(user_id, lat) VALUES ($1, $2) RETURNING user_id", 2},
      {"INSERT INTO tokens(thash, user_id, expires) VALUES (?, ?, ?)",
       "INSERT INTO tokens(thash, user_id, expires) VALUES ($1, $2, $3)", 3},
      // The values kept as sent pass through SQLite's integer affinity.
      {"INSERT INTO messages(frm, dst, body, at, trip_id) VALUES (?, ?, ?, ?, ?)",
       "INSERT INTO messages(frm, dst, body, at, trip_id) VALUES ($1, $2, $3, $4, corvantis_integer_affinity($5)) "
       "RETURNING id",
       5},
      {"INSERT INTO safety_events(user_id, trip_id, kind, note, at) VALUES (?, ?, 'SOS', ?, ?)",
       "INSERT INTO safety_events(user_id, trip_id, kind, note, at) VALUES ($1, corvantis_integer_affinity($2), 'SOS', "
       "$3, $4) RETURNING id",
       4},
      // SQLite's conflict clauses.
      {"INSERT OR REPLACE INTO trips(id, status) VALUES (?, ?)",
       "INSERT INTO trips(id, status) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET status=EXCLUDED.status "
       "RETURNING id",
       2},
      {"INSERT OR IGNORE INTO tokens(thash) VALUES (?)", "INSERT INTO tokens(thash) VALUES ($1) ON CONFLICT DO NOTHING",
       1},
  };
  for (const Case& c : cases) {
    // In the first case only the two bare ? become $1 and $2; a ? inside 'quotes' or inside a
    // double-quoted name stays. In the second case the doubled '' does not end its literal, so the
    // ? in it stays too, and the trailing ; of the drivers insert is dropped.
    const PgStatement s = pg_statement(c.sql, keys);
    EXPECT_EQ(s.sql, c.expected);
    EXPECT_EQ(s.parameters, c.parameters) << c.sql;
  }
  EXPECT_EQ(keys.size(), 12u);  // every table but tokens
  EXPECT_EQ(keys.at("drivers"), "user_id");
  // Each part is searched for as a substring of pg_schema's output: a key column as BIGINT, text
  // with the C collation, REAL as DOUBLE PRECISION, a BEFORE INSERT trigger on trips and a
  // transaction advisory lock.
  for (const char* part : {"users (id BIGINT PRIMARY KEY, role TEXT COLLATE \"C\" NOT NULL",
                           "trip_id JSONB);", "lat DOUBLE PRECISION", "corvantis_key BEFORE INSERT ON trips",
                           "PERFORM pg_advisory_xact_lock(8791, "})
    EXPECT_NE(schema.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace cv::store_detail
