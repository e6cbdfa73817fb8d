#include "services/account_list.h"

#include "accounts/accounts.h"
#include "json/json_write.h"

#include <boost/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cv::services {

AccountList::AccountList(Store& store, std::string_view from)
    : store_(store), select_(std::string("SELECT ") + accounts::PUB_USER_COLUMNS + " " + std::string(from)) {}

struct AccountList::Entry {
  std::int64_t id;
  std::size_t begin, end;  // the entry's bytes within Kept::bytes
};

struct AccountList::Kept {
  std::string fingerprint;  // the accounts as they were when read
  std::string bytes;        // every entry's public view, one after another
  std::vector<Entry> entries;
};

// What the list depends on, read before its rows. On PostgreSQL the
// database's own count of writes to users, which moves with every one,
// whoever makes it. On SQLite accounts are only ever added and ratings only
// add up, so the count, the highest id and the number of ratings move with
// every change a route makes; the file's change counter moves with the
// writes of another process on it.
std::string AccountList::fingerprint() const {
  if (store_.shared()) return "written " + std::to_string(store_.users_written());
  const auto r = store_.one("SELECT count(*) AS n, max(id) AS top, CAST(coalesce(sum(rating_n), 0) AS DOUBLE PRECISION) AS ratings FROM users");
  std::string fp = std::to_string(store_.data_version());
  for (const auto& kv : *r) {
    fp += ' ';
    json::write(fp, kv.value());
  }
  return fp;
}

std::shared_ptr<const AccountList::Kept> AccountList::build(std::string fp) const {
  auto kept = std::make_shared<Kept>();
  kept->fingerprint = std::move(fp);
  // Written in place from each result row: no row object per account.
  store_.each(select_, {}, [&](const Cursor& u) {
    const std::size_t begin = kept->bytes.size();
    accounts::write_pub_user(kept->bytes, u);
    kept->entries.push_back({u.int64(0), begin, kept->bytes.size()});
  });
  return kept;
}

std::shared_ptr<const AccountList::Kept> AccountList::current() {
  std::string fp = fingerprint();
  {
    std::lock_guard<std::mutex> g(mu_);
    if (kept_ && kept_->fingerprint == fp) return kept_;
  }
  // Requests that find the list stale at once each build it; the last
  // build kept is as new as any, since each read its rows after its print.
  auto kept = build(std::move(fp));
  std::lock_guard<std::mutex> g(mu_);
  kept_ = kept;
  return kept;
}

void AccountList::append_to(std::string& out, std::int64_t except) {
  const auto kept = current();
  out.reserve(out.size() + kept->bytes.size() + 2 * kept->entries.size());
  const char* sep = "";
  for (const Entry& e : kept->entries) {
    if (e.id == except) continue;
    out.append(sep);
    sep = ", ";
    out.append(kept->bytes, e.begin, e.end - e.begin);
  }
}

}  // namespace cv::services
