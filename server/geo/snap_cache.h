// The road nodes that points snap to, kept per key (a driver) and computed
// again only when the key's point has moved. Free cars stand still, so a
// dispatch among thousands of them snaps almost none afresh. Safe from any
// thread.
#pragma once

#include "geo/roads.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>

namespace cv::geo {

class SnapCache {
 public:
  // A point to snap for one key; node is filled in by nodes_for.
  struct Entry {
    std::int64_t key;
    Point at;
    std::int64_t node = -1;
  };

  explicit SnapCache(const Roads& roads) : roads_(roads) {}
  SnapCache(const SnapCache&) = delete;
  SnapCache& operator=(const SnapCache&) = delete;

  // Sets each entry's node: nearest_node of its point, as kept when the
  // key's point is the same as last time.
  void nodes_for(std::span<Entry> entries);

 private:
  struct Kept {
    Point at;
    std::int64_t node;
  };
  const Roads& roads_;
  std::mutex mu_;  // guards kept_
  std::unordered_map<std::int64_t, Kept> kept_;
};

}  // namespace cv::geo
