// How the service routes read ids, quantities and texts from a request body,
// and small helpers for list answers. Every failure throws, which the frame
// answers as 500 SERVER before anything is stored.
#pragma once

#include "store/store.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::services {

// An id or quantity: a JSON integer, an integral number (3.0), or a text of
// decimal digits. Truth values and numbers with a fraction are refused, as are
// null, arrays and objects.
std::int64_t int_value(const boost::json::value& v);

// The body member read with int_value; absent throws.
std::int64_t required_int(const boost::json::value& body, std::string_view key);
// The body member read with int_value, or fallback when absent.
std::int64_t optional_int(const boost::json::value& body, std::string_view key, std::int64_t fallback);

// The body member's text form (a text as it is, anything else its JSON
// encoding) cut to max_points code points; the empty text when absent.
std::string member_text_cut(const boost::json::value& body, std::string_view key, std::size_t max_points);

// The body member as sent, null when absent, for a numeric column that keeps
// whatever the sender gave (a trip reference): refused (ConvertError) when it
// is a non-finite number or a text the column would store as one.
boost::json::value member_as_sent(const boost::json::value& body, std::string_view key);

// a * b for money, refusing results beyond 64 bits instead of wrapping.
std::int64_t checked_mul(std::int64_t a, std::int64_t b);
std::int64_t checked_add(std::int64_t a, std::int64_t b);

// Whole rows as a JSON array, in the order given.
boost::json::array rows_array(std::vector<Row> rows);

}  // namespace cv::services
