// The wire format of every JSON answer: ", " and ": " separators, members in
// insertion order, ASCII only (\uXXXX escapes, surrogate pairs beyond the
// basic plane), integers bare, doubles in their shortest round-trip form.
#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace cv::json {

// Appends the encoding of v to out.
void write(std::string& out, const boost::json::value& v);

// The encoding of v as a new string.
std::string dump(const boost::json::value& v);

// A double as the wire shows it: 5.0, 0.0001, 1e-05, 1e+16, 1.5e+300,
// NaN, Infinity, -Infinity.
std::string repr_double(double d);

// Appends a JSON string literal (with quotes) for UTF-8 text.
void write_string(std::string& out, std::string_view utf8);

}  // namespace cv::json
