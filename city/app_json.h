// Reading the members of the platform's answers that the apps use.
#pragma once

#include "town_map.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::city {

namespace json = boost::json;

// The answer body as an object; throws when it is none.
json::object parse_object(std::string_view body);

// A member read leniently: absent or null gives the fallback.
std::int64_t int_member(const json::object& o, std::string_view name, std::int64_t fallback = 0);
std::string text_member(const json::object& o, std::string_view name);
bool null_member(const json::object& o, std::string_view name);  // absent or null
// {"lat": ..., "lon": ...} under name, or nothing.
std::optional<Point> point_member(const json::object& o, std::string_view name);

// A body for POST: {"name": value, ...} in the order given.
std::string body_of(const json::object& members);

}  // namespace cv::city
