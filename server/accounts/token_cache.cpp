/*
 * Splits the cache into 16 parts, chosen by hashing the fingerprint, each under its own mutex;
 * find drops a stale entry when it meets one, and keep empties a part that is full.
 */
#include "accounts/token_cache.h"

#include <functional>

namespace cv::accounts {

TokenCache::Part& TokenCache::part_of(const std::string& fingerprint) {
  return parts_[std::hash<std::string>{}(fingerprint) % PARTS];
}

std::optional<http::Caller> TokenCache::find(const std::string& fingerprint, double now) {
  Part& p = part_of(fingerprint);
  std::lock_guard<std::mutex> g(p.mu);
  auto it = p.entries.find(fingerprint);
  if (it == p.entries.end()) return std::nullopt;
  const Entry& e = it->second;
  const double age = now - e.looked_up;
  // A token is still valid at the very instant of its expiry.
  if (age < 0 || age > KEEP_SECONDS || !(e.expires >= now)) {
    p.entries.erase(it);
    return std::nullopt;
  }
  return e.caller;
}

void TokenCache::keep(const std::string& fingerprint, const http::Caller& caller, double expires, double now) {
  Part& p = part_of(fingerprint);
  std::lock_guard<std::mutex> g(p.mu);
  // CAPACITY / PARTS is 131072 / 16 = 8192 entries per part; at that size the whole part is
  // discarded, so no single entry has to be chosen for eviction.
  if (p.entries.size() >= CAPACITY / PARTS) p.entries.clear();
  p.entries.insert_or_assign(fingerprint, Entry{caller, expires, now});
}

}  // namespace cv::accounts
