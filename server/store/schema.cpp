#include "store/schema.h"

#include <array>
#include <string>

namespace cv {

// The tables, then the indexes that every app's poll of its own trips
// (newest 30 of one rider or driver) needs so as not to read the whole table,
// and the one of the drivers busy with a trip, which each dispatch reads under
// the write lock: it holds only the trips in flight, however many have ended.
const char* const SCHEMA_SQL = R"SQL(
CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, role TEXT NOT NULL, name TEXT NOT NULL, email TEXT UNIQUE NOT NULL, pw TEXT NOT NULL, rating_sum INTEGER DEFAULT 0, rating_n INTEGER DEFAULT 0, created REAL);
CREATE TABLE IF NOT EXISTS tokens (thash TEXT PRIMARY KEY, user_id INTEGER, expires REAL);
CREATE TABLE IF NOT EXISTS drivers (user_id INTEGER PRIMARY KEY, vehicle TEXT, plate TEXT, online INTEGER DEFAULT 0, subscribed INTEGER DEFAULT 0, sub_until REAL, lat REAL, lon REAL, heading REAL DEFAULT 0, autodrive INTEGER DEFAULT 0, pos_at REAL, rating_note TEXT);
CREATE TABLE IF NOT EXISTS trips (id INTEGER PRIMARY KEY, rider_id INTEGER, driver_id INTEGER, status TEXT, p_lat REAL, p_lon REAL, p_label TEXT, d_lat REAL, d_lon REAL, d_label TEXT, fare_cents INTEGER, dist_m REAL, created REAL, accepted_at REAL, started_at REAL, completed_at REAL, offered_to INTEGER, offer_note TEXT, declined TEXT DEFAULT '', rider_rating INTEGER, driver_rating INTEGER);
CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, frm INTEGER, dst INTEGER, body TEXT, at REAL, trip_id INTEGER);
CREATE TABLE IF NOT EXISTS restaurants (id INTEGER PRIMARY KEY, name TEXT, cuisine TEXT, lat REAL, lon REAL);
CREATE TABLE IF NOT EXISTS food_items (id INTEGER PRIMARY KEY, restaurant_id INTEGER, name TEXT, price_cents INTEGER);
CREATE TABLE IF NOT EXISTS food_orders (id INTEGER PRIMARY KEY, rider_id INTEGER, restaurant_id INTEGER, items TEXT, total_cents INTEGER, status TEXT, courier_id INTEGER, d_lat REAL, d_lon REAL, created REAL);
CREATE TABLE IF NOT EXISTS listings (id INTEGER PRIMARY KEY, business TEXT, title TEXT, price_cents INTEGER, blurb TEXT);
CREATE TABLE IF NOT EXISTS market_orders (id INTEGER PRIMARY KEY, buyer_id INTEGER, listing_id INTEGER, qty INTEGER, total_cents INTEGER, status TEXT, created REAL);
CREATE TABLE IF NOT EXISTS flight_bookings (id INTEGER PRIMARY KEY, user_id INTEGER, flight_key TEXT, demo INTEGER DEFAULT 1, created REAL);
CREATE TABLE IF NOT EXISTS safety_events (id INTEGER PRIMARY KEY, user_id INTEGER, trip_id INTEGER, kind TEXT, note TEXT, at REAL);
CREATE TABLE IF NOT EXISTS audit (id INTEGER PRIMARY KEY, actor INTEGER, action TEXT, detail TEXT, at REAL);
CREATE INDEX IF NOT EXISTS trips_by_rider ON trips (rider_id, id);
CREATE INDEX IF NOT EXISTS trips_by_driver ON trips (driver_id, id);
CREATE INDEX IF NOT EXISTS trips_busy ON trips (driver_id) WHERE status IN ('OFFERED', 'ACCEPTED', 'ARRIVED', 'IN_TRIP');
)SQL";

namespace {

// Version 1: the lists each app reads of its own rows (newest first) walk an
// index of that account's rows instead of the whole table.
constexpr std::array MIGRATIONS{
    Migration{1, "indexes for each account's own lists",
              "CREATE INDEX IF NOT EXISTS food_orders_by_rider ON food_orders (rider_id, id);\n"
              "CREATE INDEX IF NOT EXISTS market_orders_by_buyer ON market_orders (buyer_id, id);\n"
              "CREATE INDEX IF NOT EXISTS flight_bookings_by_user ON flight_bookings (user_id, id);\n"
              "CREATE INDEX IF NOT EXISTS messages_by_pair ON messages (frm, dst, id);\n"},
    // Version 2: the offers that stand for a limited time (by their end, which
    // the simulation's step looks up) and the links that share a ride (by
    // their trip, which revocation looks up). Both belong to trips.
    Migration{2, "offer windows and links that share a ride",
              "CREATE TABLE IF NOT EXISTS trip_offers (trip_id INTEGER PRIMARY KEY, driver_id INTEGER NOT NULL, "
              "offered_at REAL NOT NULL, ends REAL NOT NULL);\n"
              "CREATE TABLE IF NOT EXISTS share_links (thash TEXT PRIMARY KEY, trip_id INTEGER NOT NULL, created REAL);\n"
              "CREATE INDEX IF NOT EXISTS trip_offers_by_end ON trip_offers (ends);\n"
              "CREATE INDEX IF NOT EXISTS share_links_by_trip ON share_links (trip_id);\n"},
    // Version 3: no driver ever holds two trips in flight, whatever writes
    // them (several servers on one database included). A database that
    // already breaks the rule is refused, naming a driver, rather than
    // changed.
    Migration{3, "one trip in flight per driver",
              "CREATE UNIQUE INDEX IF NOT EXISTS trips_one_in_flight_per_driver ON trips (driver_id) "
              "WHERE status IN ('OFFERED', 'ACCEPTED', 'ARRIVED', 'IN_TRIP');\n",
              "SELECT driver_id FROM trips WHERE status IN ('OFFERED', 'ACCEPTED', 'ARRIVED', 'IN_TRIP') "
              "AND driver_id IS NOT NULL GROUP BY driver_id HAVING count(*) > 1 ORDER BY driver_id LIMIT 1",
              [](std::int64_t driver) {
                return std::string("driver ") + std::to_string(driver) +
                       " has more than one trip in flight (OFFERED, ACCEPTED, ARRIVED or IN_TRIP), which schema "
                       "version 3 no longer allows: end all but one of each such driver's trips (for one, set "
                       "status to 'CANCELLED'), then start again";
              }},
    // Version 4: the autodrive legs, so that any server process on the
    // database may step them and one that takes over goes on where the last
    // one stopped, and the term of the process that steps them (its fence).
    // Both belong to the simulation.
    Migration{4, "autodrive legs and the simulation's leader",
              "CREATE TABLE IF NOT EXISTS sim_legs (driver_id INTEGER PRIMARY KEY, leg_key INTEGER NOT NULL, "
              "trip_id INTEGER, phase TEXT NOT NULL, route TEXT NOT NULL, seg INTEGER NOT NULL, off_m REAL NOT NULL);\n"
              "CREATE TABLE IF NOT EXISTS sim_leader (id INTEGER PRIMARY KEY, term INTEGER NOT NULL, since REAL);\n"},
    // Version 5: on PostgreSQL the database counts the writes to users, in
    // the writing transaction and whoever writes (another server, or a hand
    // edit), and notes the account each write touched under its count, so
    // that a server keeps its account lists between polls until the count
    // moves and then reads only the accounts noted since (Store::users_written,
    // AccountList). Every writer of users holds the count's row until it
    // commits, so the notes up to a count read are all committed. A TRUNCATE
    // is noted without an account (everything changed); notes older than the
    // last 10,000 are dropped as the count passes each thousand. The function
    // keeps the store's search path, so that a write from a session with
    // another one (naming the table with its schema) counts too. SQLite's
    // file has its own change counter; nothing changes there.
    Migration{.version = 5,
              .what = "a count of the writes to accounts",
              .sql = "",
              .postgres_sql =
                  "CREATE TABLE IF NOT EXISTS corvantis_changes (name TEXT PRIMARY KEY, n BIGINT NOT NULL);\n"
                  "INSERT INTO corvantis_changes VALUES ('users', 0) ON CONFLICT DO NOTHING;\n"
                  "CREATE TABLE IF NOT EXISTS corvantis_user_writes (n BIGINT PRIMARY KEY, user_id BIGINT);\n"
                  "CREATE OR REPLACE FUNCTION corvantis_count_users() RETURNS trigger LANGUAGE plpgsql "
                  "SET search_path FROM CURRENT AS $c$\n"
                  "DECLARE k BIGINT;\n"
                  "BEGIN\n"
                  "  UPDATE corvantis_changes SET n = n + 1 WHERE name = 'users' RETURNING n INTO k;\n"
                  "  INSERT INTO corvantis_user_writes VALUES (k, CASE\n"
                  "    WHEN TG_OP = 'INSERT' THEN NEW.id\n"
                  "    WHEN TG_OP = 'DELETE' THEN OLD.id\n"
                  "    WHEN TG_OP = 'UPDATE' AND NEW.id = OLD.id THEN NEW.id END);\n"
                  "  IF k % 1000 = 0 THEN DELETE FROM corvantis_user_writes WHERE n <= k - 10000; END IF;\n"
                  "  RETURN NULL;\n"
                  "END$c$;\n"
                  "CREATE OR REPLACE TRIGGER corvantis_users_written AFTER INSERT OR UPDATE OR DELETE "
                  "ON users FOR EACH ROW EXECUTE FUNCTION corvantis_count_users();\n"
                  "CREATE OR REPLACE TRIGGER corvantis_users_truncated AFTER TRUNCATE "
                  "ON users FOR EACH STATEMENT EXECUTE FUNCTION corvantis_count_users();\n"},
};

}  // namespace

std::span<const Migration> migrations() { return MIGRATIONS; }

int schema_version() { return MIGRATIONS.empty() ? 0 : MIGRATIONS.back().version; }

}  // namespace cv
