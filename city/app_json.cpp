/*
 * Thin, lenient readers over Boost.JSON objects. Each looks a member up with if_contains and turns
 * an absent or null member into a fallback, an empty string or nothing, instead of throwing. Only
 * parse_object and the to_number conversions can throw.
 */
#include "app_json.h"

namespace cv::city {

json::object parse_object(std::string_view body) { return json::parse(body).as_object(); }

std::int64_t int_member(const json::object& o, std::string_view name, std::int64_t fallback) {
  const auto* v = o.if_contains(name);
  if (!v || v->is_null()) return fallback;
  // A present, non-null member that to_number cannot convert throws here rather than giving the
  // fallback.
  return v->to_number<std::int64_t>();
}

std::string text_member(const json::object& o, std::string_view name) {
  const auto* v = o.if_contains(name);
  // A member of any other kind, such as a number, also reads as an empty string.
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

bool null_member(const json::object& o, std::string_view name) {
  const auto* v = o.if_contains(name);
  return !v || v->is_null();
}

std::optional<Point> point_member(const json::object& o, std::string_view name) {
  const auto* v = o.if_contains(name);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& p = v->as_object();
  const auto* lat = p.if_contains("lat");
  const auto* lon = p.if_contains("lon");
  // Both coordinates must be present and non-null, or the point counts as none.
  if (!lat || !lon || lat->is_null() || lon->is_null()) return std::nullopt;
  return Point{lat->to_number<double>(), lon->to_number<double>()};
}

std::string body_of(const json::object& members) { return json::serialize(members); }

}  // namespace cv::city
