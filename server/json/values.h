// Reading request values as our routes take them: numbers converted as
// the routes expect (a text "12" is the integer 12, "1.5" is no integer),
// truthiness of switch members, text forms of non-text members, and
// code-point counting for the text limits. Every failed conversion throws
// cv::json::ConvertError, which the frame answers as 500 SERVER.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cv::json {

struct ConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Integer conversion: integers as they are, true/false as 1/0, doubles
// truncated toward zero (non-finite ones fail), texts of an optional sign and
// decimal digits (surrounding white space and single "_" between digits
// allowed). Anything else fails.
std::int64_t to_int(const boost::json::value& v);
std::int64_t to_int(std::string_view text);

// The integer value of v as to_int reads it, without its range limit: a value
// beyond 64 bits is kept as the nearest double instead of failing. For range
// tests ("1 to 5") and arithmetic in doubles.
double to_whole(const boost::json::value& v);

// Floating-point conversion: numbers and true/false as they are; texts holding
// a decimal or exponent number, "inf"/"infinity"/"nan" in any case, with
// optional sign and surrounding white space. Anything else fails.
double to_float(const boost::json::value& v);
double to_float(std::string_view text);

// A number to store or compute with: to_float, refusing infinities and NaN
// (a JSON body's 1e999 arrives as an infinity).
double to_finite(const boost::json::value& v);

// A value stored as sent into a numeric column: v itself, unless it is a
// non-finite number or a text that the column would take as one ("1e999",
// which a numeric column turns into an infinity), which throw.
const boost::json::value& finite_as_sent(const boost::json::value& v);

// Switch truthiness: false for null, false, 0, 0.0, "", [] and {}.
bool truthy(const boost::json::value& v);

// The text form of a member that should be text: a string as it is, anything
// else as its JSON encoding (12345678, true, null, [1, 2]).
std::string text_of(const boost::json::value& v);

// The body's member, or nullptr when absent. The body must be an object:
// anything else (an array, a number, ...) throws ConvertError.
const boost::json::value* member(const boost::json::value& body, std::string_view key);

// The body's member; absent or a non-object body throws ConvertError.
const boost::json::value& require(const boost::json::value& body, std::string_view key);

// Unicode code points in UTF-8 text, and the text cut to its first n of them.
std::size_t code_points(std::string_view utf8);
std::string cut(std::string_view utf8, std::size_t n);

}  // namespace cv::json
