/*
 * Provides the shared trip-row helpers: strict id and text reads, plain and locked trip reads, and
 * the declined list parsed from its JSON text.
 */
#include "trips/trip_util.h"

#include "json/json_read.h"
#include "json/values.h"

#include <boost/json.hpp>

#include <stdexcept>
#include <string>

namespace cv::trips {

// Only an int64 value can match, so null, text and double values never do.
bool is_id(const boost::json::value& v, std::int64_t id) { return v.is_int64() && v.get_int64() == id; }

std::string_view text(const Row& row, std::string_view column) {
  const auto* v = row.if_contains(column);
  if (!v || !v->is_string()) return {};
  return v->get_string();
}

std::optional<Row> trip_row(Store& store, std::int64_t id) { return store.one("SELECT * FROM trips WHERE id=?", {id}); }

std::optional<Row> locked_trip_row(Store& store, std::int64_t id) {
  return store.one_locked("SELECT * FROM trips WHERE id=?", {id});
}

std::vector<std::int64_t> declined_list(const boost::json::value& declined) {
  std::vector<std::int64_t> out;
  if (!declined.is_string() || declined.get_string().empty()) return out;
  auto parsed = json::parse(declined.get_string());
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& e : parsed->get_array()) {
    try {
      // An entry that to_int cannot convert is skipped; the other entries are still kept.
      out.push_back(json::to_int(e));
    } catch (const json::ConvertError&) {
      // an entry that is no id matches no driver
    }
  }
  return out;
}

}  // namespace cv::trips
