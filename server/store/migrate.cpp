/*
 * Applies the base script and every newer migration to a database inside one transaction, rolling
 * back on any failure.
 */
#include "store/migrate.h"

#include "store/store.h"

#include <string>

namespace cv::store_detail {

std::optional<SchemaUpgrade> bring_up_to_date(SchemaHost& db, const char* base_script) {
  const int target = schema_version();
  // The version is read only after the lock is taken, so a concurrent starter sees the result.
  db.begin();
  try {
    const int from = db.version();
    if (from > target) {
      throw StoreError("the database has schema version " + std::to_string(from) +
                       ", newer than this program's " + std::to_string(target) +
                       ": it was written by a newer corvantis-server; run that version, or this one on a copy "
                       "of the database from before");
    }
    // Emptiness is checked before the base script creates tables.
    const bool was_empty = db.is_empty();
    db.run(base_script);
    SchemaUpgrade upgrade{from, target, {}};
    for (const Migration& m : migrations()) {
      if (m.version <= from) continue;
      // Refusal checks apply only to databases that held tables before.
      if (m.refuse_if && !was_empty) {
        if (const auto found = db.first_integer(m.refuse_if))
          throw StoreError(std::string("the database cannot be brought to schema version ") + std::to_string(m.version) + ": " +
                           m.refusal(*found));
      }
      db.run(m.sql);
      if (m.postgres_sql) db.run_postgres(m.postgres_sql);
      if (!upgrade.what.empty()) upgrade.what += "; ";
      upgrade.what += m.what;
    }
    if (from != target) db.set_version(target);
    db.commit();
    // A new or up-to-date database yields nothing to report.
    if (was_empty || from == target) return std::nullopt;
    return upgrade;
  } catch (...) {
    // Rolled back, then the same error rethrown.
    db.rollback();
    throw;
  }
}

}  // namespace cv::store_detail
