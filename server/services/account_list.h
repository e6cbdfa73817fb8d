// A list of accounts' public views, kept encoded between requests. The
// contact list (every rider and driver, by name) and the administrator's
// overview (every account, by id) each hold every account and are asked for
// all the time, so each is read and encoded once for each change of the
// accounts, and an answer only copies its entries.
#pragma once

#include "store/store.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace cv::services {

class AccountList {
 public:
  // from: the query of the list's users rows in the list's order, after its
  // columns ("FROM users ORDER BY id"); the list reads the public view's.
  AccountList(Store& store, std::string_view from);
  AccountList(const AccountList&) = delete;
  AccountList& operator=(const AccountList&) = delete;

  // Appends the list as the store holds it now, entries joined by ", ",
  // without the entry of the account `except` (0: none). Safe from any thread.
  void append_to(std::string& out, std::int64_t except = 0);

 private:
  struct Entry;
  struct Kept;
  std::string fingerprint() const;
  std::shared_ptr<const Kept> build(std::string fp, std::int64_t written) const;
  // On PostgreSQL: `old` with the accounts written since it was read
  // (counts old.written to written) read again, or null when those writes
  // may have moved, added or removed an entry (a name or a role changed, an
  // account new to the list or gone, notes no longer kept): then the list is
  // read whole.
  std::shared_ptr<const Kept> patched(const Kept& old, std::int64_t written) const;
  std::shared_ptr<const Kept> current();
  std::shared_ptr<const Kept> current_shared();

  Store& store_;
  const std::string select_;
  std::mutex mu_;
  std::shared_ptr<const Kept> kept_;  // under mu_
};

}  // namespace cv::services
