// The contact list, GET /api/contacts: every rider and driver but the caller,
// by name. Every app loads it when it opens, and it holds every account, so
// it is kept encoded: rebuilt when the accounts change, and each answer
// copies every entry but the caller's.
#include "accounts/accounts.h"
#include "json/json_write.h"
#include "services/services.h"

#include <boost/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cv::services {
namespace {

struct Entry {
  std::int64_t id;
  std::size_t begin, end;  // the entry's bytes within Kept::bytes
};

struct Kept {
  std::string fingerprint;  // the accounts as they were when read
  std::string bytes;        // every entry's public view, one after another
  std::vector<Entry> entries;
};

std::mutex g_mu;
std::shared_ptr<const Kept> g_kept;  // under g_mu

// What the list depends on, read before its rows: accounts are only ever
// added and ratings only add up, so the count, the highest id and the number
// of ratings move with every change a route makes; the store's change
// counter moves with the writes of another process on the file.
std::string fingerprint() {
  const auto r = store().one("SELECT count(*) AS n, max(id) AS top, total(rating_n) AS ratings FROM users");
  std::string fp = std::to_string(store().data_version());
  for (const auto& kv : *r) {
    fp += ' ';
    json::write(fp, kv.value());
  }
  return fp;
}

std::shared_ptr<const Kept> build(std::string fp) {
  auto kept = std::make_shared<Kept>();
  kept->fingerprint = std::move(fp);
  // Names that tie keep the table's order, as the store's sort of the
  // caller's own query (by name alone) does.
  for (const auto& u : store().allrows("SELECT * FROM users WHERE role IN ('rider', 'driver') ORDER BY name, id")) {
    const std::size_t begin = kept->bytes.size();
    accounts::write_pub_user(kept->bytes, u);
    kept->entries.push_back({u.at("id").as_int64(), begin, kept->bytes.size()});
  }
  return kept;
}

std::shared_ptr<const Kept> current() {
  std::string fp = fingerprint();
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (g_kept && g_kept->fingerprint == fp) return g_kept;
  }
  // Requests that find the list stale at once each build it; the last
  // build kept is as new as any, since each read its rows after its print.
  auto kept = build(std::move(fp));
  std::lock_guard<std::mutex> g(g_mu);
  g_kept = kept;
  return kept;
}

}  // namespace

http::Reply contacts_route(http::Ctx& c) {
  const auto kept = current();
  const std::int64_t me = c.uid();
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
