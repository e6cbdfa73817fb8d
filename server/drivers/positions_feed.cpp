// The positions feed, GET /api/positions.
#include "drivers/positions_feed.h"

#include "drivers/drivers.h"
#include "json/json_write.h"
#include "platform/platform.h"

#include <boost/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace cv::drivers {
namespace {

std::atomic<std::uint64_t> g_version{1};

struct Cached {
  std::uint64_t version = 0;
  std::int64_t data_version = -1;  // the store's count of other connections' commits
  std::shared_ptr<const platform::KeptBytes> list;  // the encoded "positions" array
};
std::mutex g_cache_mu;
Cached g_cache[2];  // [0] every other caller, [1] the administrator

std::shared_ptr<const platform::KeptBytes> build_list(bool admin) {
  auto rows = store().allrows(
      "SELECT drivers.user_id, users.name, drivers.lat, drivers.lon, drivers.heading, drivers.pos_at "
      "FROM drivers JOIN users ON users.id = drivers.user_id "
      "WHERE drivers.online=1 AND drivers.lat IS NOT NULL ORDER BY drivers.user_id");
  boost::json::array list;
  list.reserve(rows.size());
  for (auto& r : rows) {
    boost::json::object e;
    e["driver_id"] = r.at("user_id");
    e["name"] = admin ? r.at("name") : boost::json::value("Driver");
    e["lat"] = r.at("lat");
    e["lon"] = r.at("lon");
    e["heading"] = r.at("heading");
    e["at"] = r.at("pos_at");
    list.push_back(std::move(e));
  }
  return std::make_shared<const platform::KeptBytes>(json::dump(list));
}

}  // namespace

void positions_changed() { g_version.fetch_add(1, std::memory_order_acq_rel); }

http::Reply positions_route(http::Ctx& c) {
  const int kind = c.role() == "admin" ? 1 : 0;
  // The version is read before the rows: a list built from rows that a later
  // write changed carries the older version and is rebuilt at the next call.
  // Writes by another process on the same file move the store's change
  // counter, which the gate's token lookup has just brought up to date for
  // this request, so they are never missed either.
  const std::uint64_t v = g_version.load(std::memory_order_acquire);
  const std::int64_t dv = store().data_version();
  std::shared_ptr<const platform::KeptBytes> list;
  {
    std::lock_guard<std::mutex> g(g_cache_mu);
    if (g_cache[kind].version == v && g_cache[kind].data_version == dv) list = g_cache[kind].list;
  }
  if (!list) {
    list = build_list(kind == 1);
    std::lock_guard<std::mutex> g(g_cache_mu);
    if (g_cache[kind].version < v || g_cache[kind].data_version != dv) g_cache[kind] = Cached{v, dv, list};
  }
  http::Reply r;
  r.status = 200;
  r.body = "{\"positions\": ";
  r.kept = std::move(list);
  r.tail = ", \"server_time\": " + json::repr_double(now()) + "}";
  return r;
}

}  // namespace cv::drivers
