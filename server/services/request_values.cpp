/*
 * Reads typed values out of a JSON request body for the service routes. int_value is the single
 * integer rule behind required_int and optional_int. The text and as-sent readers give empty text
 * or null for an absent member. The checked arithmetic and rows_array serve amounts and list
 * answers.
 */
#include "services/request_values.h"

#include "json/values.h"

#include <boost/json.hpp>

#include <cmath>
#include <stdexcept>

namespace cv::services {

std::int64_t int_value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::string:
      return json::to_int(v);
    case boost::json::kind::double_: {
      double d = v.get_double();
      // A double passes only when it is finite and whole: 3.0 gives 3, while 3.5, infinity or NaN
      // throw ConvertError.
      if (!std::isfinite(d) || std::trunc(d) != d)
        throw json::ConvertError("expected an integer, got " + json::text_of(v));
      return json::to_int(v);
    }
    // Booleans, null, arrays and objects all land here.
    default:
      throw json::ConvertError("expected an integer, got " + json::text_of(v));
  }
}

std::int64_t required_int(const boost::json::value& body, std::string_view key) {
  return int_value(json::require(body, key));
}

std::int64_t optional_int(const boost::json::value& body, std::string_view key, std::int64_t fallback) {
  const auto* m = json::member(body, key);
  return m ? int_value(*m) : fallback;
}

std::string member_text_cut(const boost::json::value& body, std::string_view key, std::size_t max_points) {
  const auto* m = json::member(body, key);
  return m ? json::cut(json::text_of(*m), max_points) : std::string();
}

boost::json::value member_as_sent(const boost::json::value& body, std::string_view key) {
  const auto* m = json::member(body, key);
  return m ? json::finite_as_sent(*m) : boost::json::value(nullptr);
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // The builtin reports whether the true product exceeds 64 bits, so INT64_MAX * 2 throws instead
  // of wrapping.
  if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("amount out of range");
  return r;
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("amount out of range");
  return r;
}

boost::json::array rows_array(std::vector<Row> rows) {
  boost::json::array out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r));
  return out;
}

}  // namespace cv::services
