// The contact list, GET /api/contacts: every rider and driver but the caller,
// by name. Every app loads it when it opens, and it holds every account, so
// it is kept encoded: rebuilt when the accounts change, and each answer
// copies every entry but the caller's.
#include "services/contact_list.h"

#include "accounts/accounts.h"
#include "json/json_write.h"
#include "services/services.h"

#include <boost/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cv::services {

struct ContactList::Entry {
  std::int64_t id;
  std::size_t begin, end;  // the entry's bytes within Kept::bytes
};

struct ContactList::Kept {
  std::string fingerprint;  // the accounts as they were when read
  std::string bytes;        // every entry's public view, one after another
  std::vector<Entry> entries;
};

// What the list depends on, read before its rows: accounts are only ever
// added and ratings only add up, so the count, the highest id and the number
// of ratings move with every change a route makes; the store's change
// counter moves with the writes of another process on the file.
std::string ContactList::fingerprint() const {
  const auto r = store_.one("SELECT count(*) AS n, max(id) AS top, total(rating_n) AS ratings FROM users");
  std::string fp = std::to_string(store_.data_version());
  for (const auto& kv : *r) {
    fp += ' ';
    json::write(fp, kv.value());
  }
  return fp;
}

std::shared_ptr<const ContactList::Kept> ContactList::build(std::string fp) const {
  auto kept = std::make_shared<Kept>();
  kept->fingerprint = std::move(fp);
  // Names that tie keep the table's order, as the store's sort of the
  // caller's own query (by name alone) does.
  for (const auto& u : store_.allrows("SELECT * FROM users WHERE role IN ('rider', 'driver') ORDER BY name, id")) {
    const std::size_t begin = kept->bytes.size();
    accounts::write_pub_user(kept->bytes, u);
    kept->entries.push_back({u.at("id").as_int64(), begin, kept->bytes.size()});
  }
  return kept;
}

std::shared_ptr<const ContactList::Kept> ContactList::current() {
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

http::Reply ContactList::answer(std::int64_t me) {
  const auto kept = current();
  std::string out = "{\"contacts\": [";
  out.reserve(out.size() + kept->bytes.size() + 2 * kept->entries.size() + 2);
  const char* sep = "";
  for (const Entry& e : kept->entries) {
    if (e.id == me) continue;
    out.append(sep);
    sep = ", ";
    out.append(kept->bytes, e.begin, e.end - e.begin);
  }
  out.append("]}");
  return http::Reply{.status = 200, .body = std::move(out)};
}

}  // namespace cv::services

namespace cv::services {

http::Reply contacts_route(const Env& env, http::Ctx& c) { return env.contacts.answer(c.uid()); }

}  // namespace cv::services
