/*
 * Helpers behind a route's answers and its query lookups. json_reply encodes a value into a Reply,
 * ApiError builds the error envelope that fail throws, and Request::param scans the raw query for
 * a name, decoding both the name and the value.
 */
#include "http/route_io.h"

#include "json/json_write.h"
#include "text/hex.h"
#include "text/utf8.h"

#include <boost/json.hpp>

namespace cv::http {
namespace {

using text::hex_digit;

// Query-string decoding: "+" is a blank, %XX a byte.
std::string decode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() &&
               hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      // Two hex digits form one byte: "%2F" is 2*16+15 = 47, a "/". A "%" without two hex digits
      // after it, as in a trailing "%4", stays as typed.
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

Reply json_reply(int status, const boost::json::value& v) { return Reply{.status = status, .body = cv::json::dump(v)}; }

ApiError::ApiError(int s, std::string_view code) : status(s) {
  envelope["error"] = boost::json::string_view(code.data(), code.size());
}

ApiError::ApiError(int s, std::string_view code, std::string_view extra_name,
                   std::string_view extra_value)
    : ApiError(s, code) {
  envelope[boost::json::string_view(extra_name.data(), extra_name.size())] =
      boost::json::string_view(extra_value.data(), extra_value.size());
}

void fail(int status, std::string_view code) { throw ApiError(status, code); }

std::optional<std::string> Request::param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view field = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = field.find('=');
    if (eq == std::string_view::npos) continue;  // a field without "=" carries nothing
    std::string_view value = field.substr(eq + 1);
    if (value.empty()) continue;  // an empty value counts as absent
    // Names are compared after decoding, so "na%6De" matches "name". The first field that matches
    // and has a value wins.
    if (decode_component(field.substr(0, eq)) == name) return text::repair_utf8(decode_component(value));
  }
  return std::nullopt;
}

}  // namespace cv::http
