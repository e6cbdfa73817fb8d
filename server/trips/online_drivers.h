// The online, subscribed drivers that have a position, in id order, kept in
// memory between dispatches and exact against the store: each refresh reads
// again only the drivers rows written since the last one (TableWatch), or
// all of them when the watch has lost count (an undone transaction, another
// process's commit). A kept driver whose row was written since is marked
// stale and read again only when a dispatch first needs it, so that busy
// cars moving along their legs cost nothing until they are free. Use under
// the store lock only; the writes stay the drivers folder's.
#pragma once

#include "geo/roads.h"
#include "store/store.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace cv::trips {

class OnlineDrivers {
 public:
  struct Driver {
    std::int64_t id = 0;
    geo::Point at;
    bool no_lon = false;     // a latitude without a longitude, which dispatch refuses
    bool stale = false;      // written since it was read
    bool gone = false;       // found offline, unsubscribed or without a place: dropped at the next refresh
    std::int64_t node = -1;  // its road node, found when first needed
  };

  explicit OnlineDrivers(const geo::Roads& roads) : roads_(roads) {}

  // The list brought up to the store's state now.
  std::vector<Driver>& refresh(Store& store);
  // Makes a stale driver current; false when it no longer belongs in the list.
  bool current(Store& store, Driver& d);
  // The driver's road node: nearest_node of its place.
  std::int64_t node(Driver& d);
  // Whether the store is as the latest refresh saw it (TableWatch::settled).
  bool settled() { return watch_ && watch_->settled(); }

 private:
  void rebuild(Store& store);

  const geo::Roads& roads_;
  std::unique_ptr<TableWatch> watch_;
  std::vector<Driver> list_;
};

}  // namespace cv::trips
