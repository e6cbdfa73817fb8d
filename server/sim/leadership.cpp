#include "sim/leadership.h"

#include <exception>
#include <utility>

namespace cv::sim {
namespace {

// The simulation's session lock among the server's locks on one database.
constexpr std::int32_t SIM_LOCK_KEY = 8793;

}  // namespace

Leadership::Leadership(Store& store) : store_(store), lock_(store, SIM_LOCK_KEY), leads_(!store.shared()) {}

bool Leadership::refresh() {
  if (!contested()) return true;
  if (leads_.load()) {
    if (!lock_.still_held()) step_down("the connection holding the lead was lost: " + lock_.error());
    return leads_.load();
  }
  if (!lock_.try_take()) {
    why_not_ = lock_.error();
    return false;
  }
  try {
    term_ = begin_term();
  } catch (const std::exception& e) {
    lock_.release();
    why_not_ = std::string("cannot begin a term: ") + e.what();
    return false;
  }
  why_not_.clear();
  leads_.store(true);
  return true;
}

std::int64_t Leadership::begin_term() {
  std::int64_t term = 0;
  // The term's row stays locked until the commit: a step of the last leader
  // that is under way ends first, and any later one finds the new term.
  store_.batch([&] {
    store_.q("INSERT OR IGNORE INTO sim_leader(id, term) VALUES (1, 0)");
    store_.q("UPDATE sim_leader SET term=term+1, since=? WHERE id=1", {store_.now()});
    term = store_.one("SELECT term FROM sim_leader WHERE id=1")->at("term").as_int64();
  });
  return term;
}

void Leadership::step_down(std::string why) {
  if (!contested()) return;
  lock_.release();
  term_ = 0;
  why_not_ = std::move(why);
  leads_.store(false);
}

void Leadership::fence() {
  if (term_ == 0) return;
  if (store_.q("UPDATE sim_leader SET term=? WHERE id=1 AND term=?", {term_, term_}).changes == 0)
    throw Deposed("another process has taken the lead");
}

}  // namespace cv::sim
