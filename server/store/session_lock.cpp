#include "store/session_lock.h"

#if CORVANTIS_POSTGRES
#include <libpq-fe.h>
#endif

#include <string>

namespace cv {

#if CORVANTIS_POSTGRES
namespace {

std::string lock_error_line(const char* text) {
  std::string s = text ? text : "";
  const std::size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

// The lock's key: ours in the high half, the store's schema in the low half,
// so that stores on different schemas of one database do not share it.
constexpr const char* TAKE_LOCK_SQL =
    "SELECT pg_try_advisory_lock((CAST($1 AS BIGINT) << 32) | CAST(n.oid AS BIGINT)) "
    "FROM pg_catalog.pg_namespace n WHERE n.nspname = current_schema()";

}  // namespace
#endif

SessionLock::SessionLock(const Store& store, std::int32_t key)
    : uri_(store.shared() ? store.path() : std::string()), key_(key), held_(uri_.empty()) {}

SessionLock::~SessionLock() { close(); }

void SessionLock::close() {
#if CORVANTIS_POSTGRES
  if (conn_) PQfinish(conn_);
#endif
  conn_ = nullptr;
}

int SessionLock::backend_pid() const {
#if CORVANTIS_POSTGRES
  if (conn_) return PQbackendPID(conn_);
#endif
  return 0;
}

bool SessionLock::try_take() {
  if (uri_.empty()) return true;
  if (held_) return still_held();
#if CORVANTIS_POSTGRES
  if (conn_ && PQstatus(conn_) != CONNECTION_OK) close();
  if (!conn_) {
    // Defaults first, so that the URI's own values win: a server that does
    // not answer costs a few seconds, and keepalives notice a dead peer.
    const char* keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count", "dbname",
                          nullptr};
    const char* values[] = {"5", "5", "2", "3", uri_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      error_ = conn_ ? lock_error_line(PQerrorMessage(conn_)) : "out of memory";
      close();
      return false;
    }
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  const std::string key = std::to_string(key_);
  const char* params[] = {key.c_str()};
  PGresult* r = PQexecParams(conn_, TAKE_LOCK_SQL, 1, nullptr, params, nullptr, nullptr, 0);
  const bool answered = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!answered) {
    error_ = lock_error_line(PQresultErrorMessage(r));
  } else if (PQntuples(r) != 1) {
    error_ = "the schema of the database is not on its search path";
  } else {
    held_ = PQgetvalue(r, 0, 0)[0] == 't';
    error_.clear();
  }
  PQclear(r);
  if (!answered) close();
  return held_;
#else
  return false;
#endif
}

bool SessionLock::still_held() {
  if (uri_.empty()) return true;
  if (!held_) return false;
#if CORVANTIS_POSTGRES
  PGresult* r = PQexec(conn_, "SELECT 1");
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    error_ = lock_error_line(PQresultErrorMessage(r));
    if (error_.empty()) error_ = lock_error_line(PQerrorMessage(conn_));
    held_ = false;
    close();
  }
  PQclear(r);
#endif
  return held_;
}

void SessionLock::release() {
  if (uri_.empty()) return;
  held_ = false;
  close();
}

}  // namespace cv
