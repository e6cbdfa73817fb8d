/*
 * Converts request values into integers, doubles, truth values and text, and throws ConvertError
 * with a message that quotes at most 60 code points of the offending text. A text numeral is first
 * stripped of ASCII white space and of underscores between digits. It is then checked against a
 * strict grammar before std::from_chars converts it. JSON numbers convert by their kind. to_whole
 * and finite_as_sent build on to_int and to_float, and member and require read object members.
 * code_points and cut count UTF-8 lead bytes, so a cut falls between whole sequences.
 */
#include "json/values.h"

#include "json/json_write.h"

#include <boost/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace cv::json {
namespace {

// Space and the controls from tab to carriage return (\t \n \v \f \r) count as white space.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes "_" between digits; false when an underscore stands anywhere else.
bool drop_underscores(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '_') {
      // "1_000" passes, but "_1", "1_", "1__0" and "1_e5" fail, because each '_' needs a digit on
      // both sides.
      if (i == 0 || i + 1 == in.size() || !is_digit(in[i - 1]) || !is_digit(in[i + 1])) return false;
      continue;
    }
    out.push_back(in[i]);
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

[[noreturn]] void bad(std::string_view what, std::string_view text) {
  // The message quotes the original text, white space included, cut to 60 code points: bad("not an
  // integer", "x") gives "not an integer: 'x'".
  throw ConvertError(std::string(what) + ": '" + cut(text, 60) + "'");
}

std::string kind_name(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
    case boost::json::kind::string: return "a text";
    default: return "a number";
  }
}

}  // namespace

std::int64_t to_int(std::string_view text) {
  std::string_view s = strip(text);
  std::string clean;
  if (!drop_underscores(s, clean)) bad("not an integer", text);
  std::string_view t = clean;
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) bad("not an integer", text);
  for (char c : t)
    if (!is_digit(c)) bad("not an integer", text);
  // The magnitude is read unsigned so that 9223372036854775808 fits; a negative sign raises the
  // limit by one to allow INT64_MIN.
  std::uint64_t mag = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), mag);
  if (r.ec != std::errc() ||
      mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (neg ? 1 : 0))
    bad("integer out of range", text);
  // 0 - mag wraps in unsigned arithmetic, and the cast maps it back to the negative value, so a
  // magnitude of 9223372036854775808 becomes INT64_MIN.
  if (neg) return mag == 0 ? 0 : static_cast<std::int64_t>(0 - mag);
  return static_cast<std::int64_t>(mag);
}

std::int64_t to_int(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64:
      if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ConvertError("integer out of range");
      return static_cast<std::int64_t>(v.get_uint64());
    case boost::json::kind::bool_: return v.get_bool() ? 1 : 0;
    case boost::json::kind::double_: {
      double d = v.get_double();
      if (!std::isfinite(d)) throw ConvertError("cannot convert " + repr_double(d) + " to an integer");
      double t = std::trunc(d);
      // Both bounds are 2^63 as a double. -2^63 is allowed because it converts exactly, while 2^63
      // itself is out of range.
      if (t < -9.2233720368547758e18 || t >= 9.2233720368547758e18)
        throw ConvertError("integer out of range");
      return static_cast<std::int64_t>(t);
    }
    case boost::json::kind::string: return to_int(std::string_view(v.get_string()));
    default: throw ConvertError("expected an integer, got " + kind_name(v));
  }
}

double to_whole(const boost::json::value& v) {
  if (v.is_double()) {
    double d = v.get_double();
    if (!std::isfinite(d)) throw ConvertError("cannot convert " + repr_double(d) + " to an integer");
    return std::trunc(d);
  }
  if (v.is_string()) {
    std::string_view text = v.get_string();
    try {
      // Text within 64 bits converts exactly here, and only the texts that fail go on to the wider
      // reading.
      return static_cast<double>(to_int(text));
    } catch (const ConvertError&) {
      // Beyond 64 bits: the same grammar, read as a double.
      std::string clean;
      if (!drop_underscores(strip(text), clean)) throw;
      std::string_view t = clean;
      // The bool skips one leading sign. Only sign-and-digit text reaches to_float, so "1.5" or
      // "1e3" rethrows to_int's error.
      std::string_view digits = t.substr(!t.empty() && (t[0] == '+' || t[0] == '-'));
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) throw;
      return to_float(t);
    }
  }
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return static_cast<double>(to_int(v));
}

double to_float(std::string_view text) {
  std::string_view s = strip(text);
  std::string clean;
  if (!drop_underscores(s, clean)) bad("not a number", text);
  std::string_view t = clean;
  bool neg = false;
  std::string_view body = t;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  // The words are matched in any letter case before the grammar, and the sign applies: "-INF"
  // gives negative infinity, and NaN ignores it.
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], with at least one digit in the mantissa
  std::size_t i = 0, mant = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mant;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mant;
  }
  if (mant == 0) bad("not a number", text);
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++ed;
    if (ed == 0) bad("not a number", text);
  }
  if (i != body.size()) bad("not a number", text);
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  // "1e999" overflows to infinity and "1e-999" underflows to zero. A text with no exponent, or one
  // with a non-negative exponent, can only overflow.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity, underflow zero, as a correctly rounded parse would.
    bool big = body.find_first_of("eE") == std::string_view::npos ||
               body[body.find_first_of("eE") + 1] != '-';
    d = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    bad("not a number", text);
  }
  // The sign is applied last because body was checked and parsed without it.
  return neg ? -d : d;
}

double to_float(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_: return v.get_double();
    case boost::json::kind::bool_: return v.get_bool() ? 1.0 : 0.0;
    case boost::json::kind::string: return to_float(std::string_view(v.get_string()));
    default: throw ConvertError("expected a number, got " + kind_name(v));
  }
}

double to_finite(const boost::json::value& v) {
  double d = to_float(v);
  if (!std::isfinite(d)) throw ConvertError("not a finite number: " + repr_double(d));
  return d;
}

namespace {

// A whole decimal numeral beyond the double range ("1e999", " -1e999 "): the
// texts that a numeric column stores as an infinity. Words such as "inf"
// and texts with "_" stay texts there, so they are not numerals here.
bool overflowing_numeral(std::string_view t) {
  // "inf" has no digit, and texts with '_' are excluded, so only a plain numeral that converts to
  // an infinity counts.
  if (t.find_first_of("0123456789") == std::string_view::npos || t.find('_') != std::string_view::npos)
    return false;
  try {
    return !std::isfinite(to_float(t));
  } catch (const ConvertError&) {
    return false;  // not a numeral at all
  }
}

}  // namespace

const boost::json::value& finite_as_sent(const boost::json::value& v) {
  // to_finite is the check here: it throws for an infinity or NaN, and otherwise v itself is
  // returned.
  if (v.is_double()) to_finite(v);
  if (v.is_string() && overflowing_numeral(v.get_string()))
    throw ConvertError("not a finite number: '" + cut(v.get_string(), 60) + "'");
  return v;
}

bool truthy(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return false;
    case boost::json::kind::bool_: return v.get_bool();
    case boost::json::kind::int64: return v.get_int64() != 0;
    case boost::json::kind::uint64: return v.get_uint64() != 0;
    case boost::json::kind::double_: return v.get_double() != 0.0;
    case boost::json::kind::string: return !v.get_string().empty();
    case boost::json::kind::array: return !v.get_array().empty();
    case boost::json::kind::object: return !v.get_object().empty();
  }
  return false;
}

std::string text_of(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return dump(v);
}

const boost::json::value* member(const boost::json::value& body, std::string_view key) {
  // An array body, for example, gives "the request body is an array, not an object".
  if (!body.is_object()) throw ConvertError("the request body is " + kind_name(body) + ", not an object");
  return body.get_object().if_contains(key);
}

const boost::json::value& require(const boost::json::value& body, std::string_view key) {
  const boost::json::value* m = member(body, key);
  if (!m) throw ConvertError("missing member \"" + std::string(key) + "\"");
  return *m;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string cut(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut stops just before the lead byte of code point n+1: cut("café!", 4) returns "café"
      // with both bytes of é.
      if (seen == n) return std::string(s.substr(0, i));
      ++seen;
    }
  }
  // Text of n or fewer code points comes back whole.
  return std::string(s);
}

}  // namespace cv::json
