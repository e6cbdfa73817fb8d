#include "services/account_list.h"

#include "accounts/accounts.h"
#include "json/json_write.h"

#include <boost/json.hpp>

#include <cstdint>
#include <map>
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
  std::string place;       // what places it in its list beside its id: role and name
};

struct AccountList::Kept {
  std::string fingerprint;  // SQLite: the accounts as they were when read
  std::int64_t written = 0; // PostgreSQL: the count of writes to users when read
  std::string bytes;        // every entry's public view, one after another
  std::vector<Entry> entries;
};

namespace {

// An account's role and name, which order and filter the lists.
std::string place_of(const Cursor& u) {
  std::string place(u.value(1).as_string());
  place += '\n';
  place += u.value(2).as_string();
  return place;
}

// The most writes since a kept list that are read one by one rather than
// with the whole list.
constexpr std::int64_t MOST_WRITES_PATCHED = 512;

}  // namespace

// What the list depends on, read before its rows. On SQLite accounts are only
// ever added and ratings only add up, so the count, the highest id and the
// number of ratings move with every change a route makes; the file's change
// counter moves with the writes of another process on it.
std::string AccountList::fingerprint() const {
  const auto r = store_.one("SELECT count(*) AS n, max(id) AS top, CAST(coalesce(sum(rating_n), 0) AS DOUBLE PRECISION) AS ratings FROM users");
  std::string fp = std::to_string(store_.data_version());
  for (const auto& kv : *r) {
    fp += ' ';
    json::write(fp, kv.value());
  }
  return fp;
}

std::shared_ptr<const AccountList::Kept> AccountList::build(std::string fp, std::int64_t written) const {
  auto kept = std::make_shared<Kept>();
  kept->fingerprint = std::move(fp);
  kept->written = written;
  // Written in place from each result row: no row object per account.
  store_.each(select_, {}, [&](const Cursor& u) {
    const std::size_t begin = kept->bytes.size();
    accounts::write_pub_user(kept->bytes, u);
    // Only a patched list (PostgreSQL) compares places.
    kept->entries.push_back({u.int64(0), begin, kept->bytes.size(), store_.shared() ? place_of(u) : std::string()});
  });
  return kept;
}

std::shared_ptr<const AccountList::Kept> AccountList::patched(const Kept& old, std::int64_t written) const {
  if (written <= old.written || written - old.written > MOST_WRITES_PATCHED) return nullptr;
  const auto notes = store_.allrows("SELECT user_id FROM corvantis_user_writes WHERE n > ? AND n <= ?",
                                    {old.written, written});
  if (static_cast<std::int64_t>(notes.size()) != written - old.written) return nullptr;  // dropped
  std::map<std::int64_t, std::size_t> where;  // each written account's entry
  for (const auto& note : notes) {
    const auto& id = note.at("user_id");
    if (!id.is_int64()) return nullptr;  // a TRUNCATE, or an id changed
    where.emplace(id.as_int64(), SIZE_MAX);
  }
  for (std::size_t i = 0; i < old.entries.size(); ++i) {
    auto it = where.find(old.entries[i].id);
    if (it != where.end()) it->second = i;
  }
  std::string ids = "{";
  for (const auto& [id, at] : where) {
    if (at == SIZE_MAX) return nullptr;  // not in the list: new to it, or outside it
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(id);
  }
  ids += '}';
  struct Fresh {
    std::string bytes, place;
  };
  std::map<std::int64_t, Fresh> fresh;
  store_.each(std::string("SELECT ") + accounts::PUB_USER_COLUMNS + " FROM users WHERE id = ANY(CAST(? AS BIGINT[]))",
              {ids.c_str()}, [&](const Cursor& u) {
                Fresh f;
                accounts::write_pub_user(f.bytes, u);
                f.place = place_of(u);
                fresh.emplace(u.int64(0), std::move(f));
              });
  if (fresh.size() != where.size()) return nullptr;  // gone
  for (const auto& [id, at] : where)
    if (fresh.at(id).place != old.entries[at].place) return nullptr;  // moved, or out of the list
  auto kept = std::make_shared<Kept>();
  kept->written = written;
  kept->bytes.reserve(old.bytes.size() + 256);
  kept->entries.reserve(old.entries.size());
  for (const Entry& e : old.entries) {
    const std::size_t begin = kept->bytes.size();
    auto it = fresh.find(e.id);
    if (it == fresh.end()) kept->bytes.append(old.bytes, e.begin, e.end - e.begin);
    else kept->bytes += it->second.bytes;
    kept->entries.push_back({e.id, begin, kept->bytes.size(), e.place});
  }
  return kept;
}

// On PostgreSQL the database's own count of writes to users moves with every
// one, whoever makes it; the list is kept until it moves, then patched with
// the accounts written since, or read whole. Requests that find it stale at
// once each bring it up to date; the newest kept serves.
std::shared_ptr<const AccountList::Kept> AccountList::current_shared() {
  const std::int64_t written = store_.users_written();
  std::shared_ptr<const Kept> old;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (kept_ && kept_->written == written) return kept_;
    old = kept_;
  }
  std::shared_ptr<const Kept> kept = old ? patched(*old, written) : nullptr;
  if (!kept) kept = build({}, written);
  std::lock_guard<std::mutex> g(mu_);
  if (!kept_ || kept_->written <= written) kept_ = kept;
  return kept;
}

std::shared_ptr<const AccountList::Kept> AccountList::current() {
  if (store_.shared()) return current_shared();
  std::string fp = fingerprint();
  {
    std::lock_guard<std::mutex> g(mu_);
    if (kept_ && kept_->fingerprint == fp) return kept_;
  }
  // Requests that find the list stale at once each build it; the last
  // build kept is as new as any, since each read its rows after its print.
  auto kept = build(std::move(fp), 0);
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
