// Which server process steps the cars: the simulation's leader, one per
// database. On PostgreSQL, where several processes may share a database, the
// leader is the process whose connection of its own holds the simulation's
// session lock (store/session_lock.h), which a process that dies or loses its
// connection lets go at once. Each taking of the lock counts a new term in
// the table sim_leader, and every step's transaction first checks that the
// term is still this process's (fence()): a leader that lost its lock
// without noticing yet writes nothing once another has taken over, so two
// processes never step at once. On SQLite the one process leads from the
// start, and nothing is written for it.
//
// refresh(), fence() and step_down() are called by one thread (the
// simulation's); leads() from any.
#pragma once

#include "store/session_lock.h"
#include "store/store.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace cv::sim {

// A step's fence found that another process has taken the lead.
struct Deposed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Leadership {
 public:
  explicit Leadership(Store& store);

  // Whether leadership is ever contested: only on PostgreSQL.
  bool contested() const { return store_.shared(); }
  // Keeps the lead (its lock's connection still answers) or seeks it (takes
  // the lock when free, then counts a new term). Gives whether this process
  // leads now; never throws: whatever fails counts as not leading, and
  // why_not() says what.
  bool refresh();
  bool leads() const { return leads_.load(); }
  // Ends leading and lets the lock go, for the reason given (why_not()).
  void step_down(std::string why);
  // First in a step's transaction, under the store lock: throws Deposed when
  // another process has begun a term since this one's began. Checks nothing
  // outside a term (SQLite, or a step made by hand).
  void fence();
  // Why this process stopped leading or could not take the lead; empty when nothing failed.
  const std::string& why_not() const { return why_not_; }
  // The term this process leads in; 0 outside one.
  std::int64_t term() const { return term_; }
  // The lock connection's server process (0 without one), for tests and operators.
  int lock_backend_pid() const { return lock_.backend_pid(); }

 private:
  // Counts a new term with this process as its leader; gives its number.
  std::int64_t begin_term();

  Store& store_;
  SessionLock lock_;
  std::atomic<bool> leads_;
  std::int64_t term_ = 0;
  std::string why_not_;
};

}  // namespace cv::sim
