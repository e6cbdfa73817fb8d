// Sign-ins a server has resolved lately, so that a request on a store shared
// over the network (PostgreSQL) costs no round trip for its token.
//
// A token's row is never changed or removed by any route of any server, and
// an account's id and role never change: what one lookup found stays true
// until the token expires, which every use checks again against the time
// now. An entry is used for at most KEEP_SECONDS after its lookup (by the
// store's clock; never when that clock has gone back), so that a row changed
// by hand in the database, such as a token revoked by deleting it, takes
// effect within that time. Only found tokens are kept: one that is not there
// yet (made by another server a moment ago) is looked up at every use.
// Safe from any thread.
#pragma once

#include "http/route_io.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cv::accounts {

class TokenCache {
 public:
  static constexpr double KEEP_SECONDS = 30.0;
  // Entries kept at most; a part that fills up starts again empty.
  static constexpr std::size_t CAPACITY = 1 << 17;

  // The caller of a token by its fingerprint, looked up at most KEEP_SECONDS
  // before now and valid at now; nothing otherwise.
  std::optional<http::Caller> find(const std::string& fingerprint, double now);
  // What a lookup at `now` found: the caller and the token's expiry.
  void keep(const std::string& fingerprint, const http::Caller& caller, double expires, double now);

 private:
  struct Entry {
    http::Caller caller;
    double expires;
    double looked_up;
  };
  // Parts by fingerprint, each with its own lock, so that the route workers
  // seldom wait for each other.
  struct Part {
    std::mutex mu;
    std::unordered_map<std::string, Entry> entries;
  };
  static constexpr std::size_t PARTS = 16;
  Part& part_of(const std::string& fingerprint);
  std::array<Part, PARTS> parts_;
};

}  // namespace cv::accounts
