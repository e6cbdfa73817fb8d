// The positions feed, GET /api/positions, with its optional box.
#include "drivers/positions_feed.h"

#include "drivers/drivers.h"
#include "geometry/bounds.h"
#include "json/json_write.h"
#include "platform/platform.h"

#include <boost/json.hpp>

#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cv::drivers {

// Where one entry of the encoded list lies, and its car's position.
struct Spot {
  double lat, lon;
  std::size_t begin, end;  // the entry's bytes within the list
};

// The encoded "positions" array and the place of each entry in it.
struct KeptFeed {
  std::shared_ptr<const platform::KeptBytes> list;
  std::vector<Spot> spots;
};

namespace {

// A box answer may come from a list read this long ago: apps that ask for a
// box poll a moving map once a second, and the simulation moves every car
// twice a second, so waiting for a fresh read each time would make every
// such poll wait for the store.
constexpr double BOX_MAX_AGE_S = 0.25;
// While another request rebuilds the list, a box answer may come from one up
// to this old rather than wait for the rebuild: the apps' polls then never
// queue behind a read of every online driver.
constexpr double BOX_MAX_AGE_WHILE_BUILDING_S = 1.0;

// A feed built from version v and data version dv holds every write that a
// request with the snapshot (want_v, want_dv) must see.
bool covers(std::uint64_t v, std::int64_t dv, std::uint64_t want_v, std::int64_t want_dv) {
  return v >= want_v && dv >= want_dv;
}

double number_or_nan(const boost::json::value& v) { return v.is_number() ? v.to_number<double>() : std::nan(""); }

// The list is written entry by entry in the wire format of an array ("[",
// entries joined by ", ", "]"), so a box answer can take whole entries out
// of it.
std::shared_ptr<const KeptFeed> build_feed(Store& store, bool admin) {
  auto rows = store.allrows(
      "SELECT drivers.user_id, users.name, drivers.lat, drivers.lon, drivers.heading, drivers.pos_at "
      "FROM drivers JOIN users ON users.id = drivers.user_id "
      "WHERE drivers.online=1 AND drivers.lat IS NOT NULL ORDER BY drivers.user_id");
  auto feed = std::make_shared<KeptFeed>();
  feed->spots.reserve(rows.size());
  std::string out = "[";
  for (auto& r : rows) {
    boost::json::object e;
    e["driver_id"] = r.at("user_id");
    e["name"] = admin ? r.at("name") : boost::json::value("Driver");
    e["lat"] = r.at("lat");
    e["lon"] = r.at("lon");
    e["heading"] = r.at("heading");
    e["at"] = r.at("pos_at");
    if (out.size() > 1) out += ", ";
    const std::size_t begin = out.size();
    json::write(out, e);
    feed->spots.push_back({number_or_nan(r.at("lat")), number_or_nan(r.at("lon")), begin, out.size()});
  }
  out += "]";
  feed->list = std::make_shared<const platform::KeptBytes>(std::move(out));
  return feed;
}

// The box parameter: "south,west,north,east" in degrees, four finite numbers.
geo::Bounds parse_box(std::string_view text) {
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const auto comma = i < 3 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) http::fail(400, "BAD_BOX");
    const auto part = text.substr(0, comma);
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v[i]);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v[i]))
      http::fail(400, "BAD_BOX");
    text.remove_prefix(i < 3 ? comma + 1 : comma);
  }
  return {v[0], v[1], v[2], v[3]};
}

std::string in_box(const KeptFeed& feed, const geo::Bounds& box) {
  const std::string_view all = feed.list->bytes();
  std::string out = "[";
  for (const Spot& s : feed.spots) {
    if (!box.contains({s.lat, s.lon})) continue;
    if (out.size() > 1) out += ", ";
    out += all.substr(s.begin, s.end - s.begin);
  }
  out += "]";
  return out;
}

}  // namespace

void PositionsFeed::changed() { version_.fetch_add(1, std::memory_order_acq_rel); }

http::Reply PositionsFeed::answer(http::Ctx& c) {
  const int kind = c.role() == "admin" ? 1 : 0;
  std::optional<geo::Bounds> box;
  if (auto text = c.req.param("box")) box = parse_box(*text);
  // The version is read before the rows: a list built from rows that a later
  // write changed carries the older version and is rebuilt at the next call.
  // Writes by another process on the same file move the store's change
  // counter, read here before the rows too, so they are never missed
  // either. Both only grow. A recent list serves a box without either.
  const std::uint64_t v = version_.load(std::memory_order_acquire);
  std::optional<std::int64_t> dv;  // read only when no recent list serves a box
  std::shared_ptr<const KeptFeed> feed;
  Slot& slot = slots_[kind];
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Ages by the store's clock, which tests set; a clock set back makes no
    // list recent.
    const double age = store_.now() - slot.kept.read_at;
    const bool recent =
        box && age >= 0 && (age <= BOX_MAX_AGE_S || (slot.building && age <= BOX_MAX_AGE_WHILE_BUILDING_S));
    if (!dv && !(recent && slot.kept.feed)) {
      lock.unlock();
      dv = store_.data_version();
      lock.lock();
      continue;
    }
    if (slot.kept.feed && (recent || covers(slot.kept.version, slot.kept.data_version, v, *dv))) {
      feed = slot.kept.feed;
      break;
    }
    if (!slot.building) {
      slot.building = true;
      const std::uint64_t bv = version_.load(std::memory_order_acquire);  // read before the rows, as v
      const double read_at = store_.now();
      lock.unlock();
      rebuilds_.add();
      try {
        feed = build_feed(store_, kind == 1);
      } catch (...) {
        lock.lock();
        slot.building = false;
        built_.notify_all();
        throw;
      }
      lock.lock();
      if (!slot.kept.feed || slot.kept.version <= bv) slot.kept = Cached{bv, *dv, feed, read_at};
      slot.building = false;
      built_.notify_all();
      break;
    }
    built_.wait(lock);  // a build under way: take it if it covers this request, else build after it
  }
  lock.unlock();
  http::Reply r;
  r.status = 200;
  r.body = "{\"positions\": ";
  const std::string tail = ", \"server_time\": " + json::repr_double(store_.now()) + "}";
  if (box) {
    r.body += in_box(*feed, *box) + tail;  // a short answer: one piece
  } else {
    r.kept = feed->list;
    r.tail = tail;
  }
  return r;
}

}  // namespace cv::drivers
