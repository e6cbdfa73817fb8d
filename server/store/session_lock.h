// A lock on the database that one process at a time holds, on a connection
// of its own, so that it is freed the moment that connection ends: a process
// that dies (kill -9) or a PostgreSQL restart lets it go without anyone's
// help. On PostgreSQL it is a session advisory lock, one per key and per
// schema of the database (the schema the store works in); on SQLite, whose
// file one process serves, it is held from the start and never lost.
//
// Used by one thread at a time; it never throws: a database that cannot be
// reached counts as the lock not held, and error() says why.
#pragma once

#include "store/store.h"

#include <cstdint>
#include <string>

struct pg_conn;

namespace cv {

class SessionLock {
 public:
  // Connects only when first asked to take the lock.
  SessionLock(const Store& store, std::int32_t key);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Takes the lock when no one holds it (connecting again when the
  // connection was lost); gives whether this holds it now.
  bool try_take();
  // Whether it still holds the lock: its connection still answers. A lost
  // connection is closed, and the lock is no longer held.
  bool still_held();
  // Lets the lock go (by closing its connection).
  void release();

  // Why the last try_take() or still_held() failed; empty when none did.
  const std::string& error() const { return error_; }
  // The server process of the lock's connection (PostgreSQL's backend pid),
  // 0 without one: what an operator or a test finds in pg_locks.
  int backend_pid() const;

 private:
  void close();
  const std::string uri_;  // empty on SQLite
  const std::int32_t key_;
  pg_conn* conn_ = nullptr;
  bool held_;
  std::string error_;
};

}  // namespace cv
