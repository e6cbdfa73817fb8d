#include "store/read_pool.h"

#include <sqlite3.h>

namespace cv::store_detail {

ReadPool::Lease ReadPool::take() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
  }
  // Each connection is used by one thread at a time, so SQLite's own
  // per-connection mutex would only add cost.
  return Lease(*this, std::make_unique<Connection>(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
}

void ReadPool::give_back(std::unique_ptr<Connection> c) {
  std::lock_guard<std::mutex> g(mu_);
  idle_.push_back(std::move(c));
}

}  // namespace cv::store_detail
