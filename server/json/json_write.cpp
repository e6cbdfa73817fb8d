#include "json/json_write.h"

#include "text/utf8.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace cv::json {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void put_u16(std::string& out, unsigned u) {
  char buf[6] = {'\\', 'u', HEX[(u >> 12) & 15], HEX[(u >> 8) & 15], HEX[(u >> 4) & 15],
                 HEX[u & 15]};
  out.append(buf, 6);
}

// Declared ahead because write_object and write_array recurse into it.
void write_value(std::string& out, const boost::json::value& v);

void write_object(std::string& out, const boost::json::object& o) {
  out.push_back('{');
  bool first = true;
  for (const auto& kv : o) {
    if (!first) out.append(", ");
    first = false;
    write_string(out, kv.key());
    out.append(": ");
    write_value(out, kv.value());
  }
  out.push_back('}');
}

void write_array(std::string& out, const boost::json::array& a) {
  out.push_back('[');
  bool first = true;
  for (const auto& e : a) {
    if (!first) out.append(", ");
    first = false;
    write_value(out, e);
  }
  out.push_back(']');
}

void write_value(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out.append("null"); break;
    case boost::json::kind::bool_: out.append(v.get_bool() ? "true" : "false"); break;
    case boost::json::kind::int64: {
      // 24 bytes hold the longest 64-bit texts, which are 20 characters with the sign, as in
      // -9223372036854775808.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, r.ptr);
      break;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      break;
    }
    case boost::json::kind::double_: out.append(repr_double(v.get_double())); break;
    case boost::json::kind::string: write_string(out, v.get_string()); break;
    case boost::json::kind::array: write_array(out, v.get_array()); break;
    case boost::json::kind::object: write_object(out, v.get_object()); break;
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      // Copy the run of plain characters at once.
      std::size_t j = i + 1;
      while (j < s.size()) {
        auto d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x7F || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); ++i; continue;
      case '\\': out.append("\\\\"); ++i; continue;
      case '\n': out.append("\\n"); ++i; continue;
      case '\r': out.append("\\r"); ++i; continue;
      case '\t': out.append("\\t"); ++i; continue;
      case '\b': out.append("\\b"); ++i; continue;
      case '\f': out.append("\\f"); ++i; continue;
      default: break;
    }
    // Everything else (other control bytes, DEL and non-ASCII UTF-8) is escaped by its code point.
    char32_t cp = text::next_code_point(s, i);
    if (cp >= 0x10000) {
      // Above the basic plane the value is split into ten-bit halves: U+1F600 less 0x10000 is
      // 0xF600, whose high bits 0x3D give 0xD83D and low bits 0x200 give 0xDE00.
      cp -= 0x10000;
      put_u16(out, 0xD800 + (cp >> 10));
      put_u16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_u16(out, cp);
    }
  }
  out.push_back('"');
}

std::string repr_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Zero gets its own branch so that -0.0 keeps its sign and both zeros get the trailing .0.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: [-]D[.DDD]e[+-]X
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool neg = sci.front() == '-';
  if (neg) sci.remove_prefix(1);
  auto epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp = 0;
  // An explicit '+' is skipped because from_chars does not take one, so "1.5e+300" gives exp 300.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  std::string out = neg ? "-" : "";
  // Exponents -4 to 15 print as plain decimals and the rest in exponent form: 1e-4 gives 0.0001,
  // 1e-5 gives 1e-05, 1e16 gives 1e+16.
  if (exp >= -4 && exp < 16) {
    int point = exp + 1;  // digits before the decimal point
    // The value is below 1. For 1.5e-3 the digits are 15 and point is -2, which gives "0." + "00"
    // + "15" = 0.0015.
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char eb[16];
    // %02d pads the exponent to at least two digits, so 1e-5 ends in e-05 while 1.5e300 keeps
    // e+300.
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  }
  return out;
}

void write(std::string& out, const boost::json::value& v) { write_value(out, v); }

std::string dump(const boost::json::value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

}  // namespace cv::json
