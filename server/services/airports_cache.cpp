/*
 * Turns the airports and airlines JSON documents into forms ready to serve. prepare_airports
 * encodes each airport once and keeps its code, city and name lower-cased. When every airport has
 * all three as text, it also joins them into one haystack that search scans in a single pass;
 * otherwise search checks airport by airport. prepare_airlines keeps the whole airlines document
 * encoded, beside the parsed document. FlightFiles pairs each data file's path with its prepare
 * function.
 */
#include "services/airports_cache.h"

#include "json/json_write.h"
#include "platform/text_case.h"

#include <boost/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace cv::services {
namespace {

// Null when the airport is not an object, or the member is absent or not a string; an index with
// any such member gets no haystack.
std::optional<std::string> lowered_member(const boost::json::value& airport, std::string_view key) {
  if (!airport.is_object()) return std::nullopt;
  const auto* v = airport.get_object().if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return platform::to_lower_full(std::string_view(v->get_string()));
}

// Whether the member contains q; a member that is not a text cannot be searched.
bool contains(const std::optional<std::string>& field, std::string_view q, std::string_view what) {
  if (!field) throw std::runtime_error("an airport's \"" + std::string(what) + "\" is not a text");
  // Both sides are valid UTF-8, so a byte match is a code-point match.
  return field->find(q) != std::string::npos;
}

}  // namespace

AirportIndex prepare_airports(boost::json::value doc) {
  if (!doc.is_object()) throw std::runtime_error("airports.json is not an object");
  auto* list = doc.get_object().if_contains("airports");
  if (!list || !list->is_array()) throw std::runtime_error("airports.json has no \"airports\" array");
  AirportIndex index;
  index.entries.reserve(list->get_array().size());
  for (const auto& a : list->get_array()) {
    AirportIndex::Entry e;
    e.encoded = json::dump(a);
    e.code = lowered_member(a, "code");
    e.city = lowered_member(a, "city");
    e.name = lowered_member(a, "name");
    index.entries.push_back(std::move(e));
  }
  bool searchable = true;
  for (const auto& e : index.entries) searchable = searchable && e.code && e.city && e.name;
  if (searchable) {
    for (const auto& e : index.entries) {
      index.starts.push_back(index.haystack.size());
      // Each member ends in byte 0xFF, which never occurs in valid UTF-8, so a match of a query
      // without it cannot span two members or two airports.
      for (const auto* field : {&e.code, &e.city, &e.name}) index.haystack.append(**field).push_back('\xFF');
    }
    // The closing offset lets starts[i + 1] mark the end of the last entry too.
    index.starts.push_back(index.haystack.size());
  }
  return index;
}

std::string AirportIndex::search(std::string_view q, std::size_t limit) const {
  std::string out = "{\"airports\": [";
  std::size_t kept = 0;
  if (!q.empty() && !starts.empty() && q.find('\xFF') == std::string_view::npos) {
    // One pass over all entries' members; each match keeps its entry once.
    std::string_view hay = haystack;
    for (std::size_t pos = 0; kept < limit;) {
      std::size_t hit = hay.find(q, pos);
      if (hit == std::string_view::npos) break;
      // The last start not after the hit: with starts {0, 12, 30}, a hit at 15 gives i = 1, and
      // pos then jumps to 30, past that airport's other members.
      std::size_t i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), hit) - starts.begin()) - 1;
      if (kept++) out.append(", ");
      out.append(entries[i].encoded);
      pos = starts[i + 1];
    }
    out.append("]}");
    return out;
  }
  // Reached with an empty query (the first `limit` airports), a query holding 0xFF, or an index
  // without a haystack; a member that is not text throws once it is searched.
  for (const Entry& e : entries) {
    if (kept == limit) break;
    if (!q.empty() && !contains(e.code, q, "code") && !contains(e.city, q, "city") &&
        !contains(e.name, q, "name"))
      continue;
    if (kept++) out.append(", ");
    out.append(e.encoded);
  }
  out.append("]}");
  return out;
}

const boost::json::array& AirlineList::airlines() const {
  const auto* list = doc.is_object() ? doc.get_object().if_contains("airlines") : nullptr;
  if (!list || !list->is_array()) throw std::runtime_error("airlines.json has no \"airlines\" array");
  return list->get_array();
}

AirlineList prepare_airlines(boost::json::value doc) {
  AirlineList list;
  // Dumped before doc is moved from on the next line.
  list.encoded = std::make_shared<const platform::KeptBytes>(json::dump(doc));
  list.doc = std::move(doc);
  return list;
}

FlightFiles::FlightFiles(const std::string& data_dir)
    : airports(platform::path_join(data_dir, "airports.json"), prepare_airports),
      airlines(platform::path_join(data_dir, "airlines.json"), prepare_airlines) {}

}  // namespace cv::services
