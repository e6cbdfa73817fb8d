/*
 * Fills each entry's node from the per-key store when the key's point is exactly as stored,
 * otherwise snaps afresh and stores the result, all under one lock.
 */
#include "geo/snap_cache.h"

#include "geo/routing.h"

namespace cv::geo {

void SnapCache::nodes_for(std::span<Entry> entries) {
  std::lock_guard<std::mutex> hold(mu_);
  for (auto& e : entries) {
    auto it = kept_.find(e.key);
    if (it != kept_.end() && it->second.at.lat == e.at.lat && it->second.at.lon == e.at.lon) {
      e.node = it->second.node;
      continue;
    }
    e.node = nearest_node(roads_, e.at.lat, e.at.lon);
    kept_[e.key] = Kept{e.at, e.node};
  }
}

}  // namespace cv::geo
