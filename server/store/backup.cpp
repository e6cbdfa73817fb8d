#include "store/backup.h"

#include "platform/utf8_path.h"
#include "store/store.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace cv {
namespace {

namespace fs = std::filesystem;

// How long a locked source is tried again (it is locked only for the moment
// another connection recovers or checkpoints the write-ahead log).
constexpr auto BUSY_FOR = std::chrono::seconds(10);
constexpr auto BUSY_PAUSE = std::chrono::milliseconds(50);

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db open(const std::string& path, int flags, const std::string& what) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK)
    throw StoreError("cannot open " + what + " " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  return db;
}

void remove_partial(const std::string& partial) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(platform::utf8_path(partial + suffix), ec);
}

void copy(sqlite3* from, sqlite3* to) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) throw StoreError(std::string("cannot start the backup: ") + sqlite3_errmsg(to));
  const auto give_up = std::chrono::steady_clock::now() + BUSY_FOR;
  int rc;
  // All pages in one step: one read transaction, so one consistent state.
  while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(BUSY_PAUSE);
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw StoreError(std::string("the backup failed: ") + sqlite3_errstr(rc));
  if (sqlite3_errcode(to) != SQLITE_OK && sqlite3_errcode(to) != SQLITE_DONE)
    throw StoreError(std::string("the backup failed: ") + sqlite3_errmsg(to));
}

}  // namespace

void backup_database(const std::string& database, const std::string& file) {
  if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0)
    throw StoreError("--backup copies SQLite databases; back up a PostgreSQL database with pg_dump");
  std::error_code ec;
  if (fs::equivalent(platform::utf8_path(database), platform::utf8_path(file), ec))
    throw StoreError("the backup " + file + " would replace the database itself");
  Db from = open(database, SQLITE_OPEN_READONLY, "the database");
  // A file that is no database fails here, before anything is written.
  if (sqlite3_exec(from.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw StoreError("cannot read the database " + database + ": " + sqlite3_errmsg(from.get()));
  const std::string partial = file + ".partial";
  remove_partial(partial);
  try {
    {
      Db to = open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "the backup");
      copy(from.get(), to.get());
    }
    fs::rename(platform::utf8_path(partial), platform::utf8_path(file), ec);
    if (ec) throw StoreError("cannot rename " + partial + " to " + file + ": " + ec.message());
  } catch (...) {
    remove_partial(partial);
    throw;
  }
  // The copy is in write-ahead-log mode like its source; its log files, if
  // any were made, belong to nobody.
  remove_partial(file + ".partial");
}

}  // namespace cv
