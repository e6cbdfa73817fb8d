/*
 * Decides how a request's body is framed by scanning the raw header block line by line. It lifts
 * out the Content-Length and Transfer-Encoding lines and copies every other line into
 * Framed::header for the parser. The request line is copied first unchanged, the scan stops at the
 * first empty line, and one closing blank line is always appended.
 */
#include "http/framing.h"

#include "json/values.h"

#include <boost/beast/core/string.hpp>

#include <optional>

namespace cv::http {
namespace {

// The name is the text before the first colon, compared without case, so a blank before the colon
// makes the line not match.
bool header_named(std::string_view line, std::string_view name) {
  auto colon = line.find(':');
  return colon != std::string_view::npos && boost::beast::iequals(line.substr(0, colon), name);
}

// A Content-Length value: blanks around it dropped, empty counts as 0.
std::optional<std::uint64_t> length_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty()) return 0;
  try {
    // Values such as "+7" are accepted, as the test cases show, while "1.5" and "abc" throw and
    // become nullopt.
    std::int64_t n = json::to_int(v);
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  } catch (const json::ConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

Framed frame_header(std::string_view header) {
  Framed f;
  std::string_view rest = header;
  auto eol = rest.find("\r\n");
  f.header.reserve(header.size());
  f.header.append(rest.substr(0, eol)).append("\r\n");
  rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
  bool have_length = false;
  while (!rest.empty()) {
    eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
    if (line.empty()) break;
    if (header_named(line, "Transfer-Encoding")) {
      // Once set, TransferCoding stays: the Content-Length branch only downgrades Length, so
      // "Transfer-Encoding" followed by "Content-Length: x" is still TransferCoding.
      f.framing = Framing::TransferCoding;
      continue;
    }
    if (header_named(line, "Content-Length")) {
      auto n = length_value(line.substr(line.find(':') + 1));
      // An unreadable value, or a second value that differs, gives BadLength while body_length
      // keeps the first value. For example, 3 then 9 gives BadLength. A repeated 3 stays Length 3.
      if (!n || (have_length && *n != f.body_length)) {
        if (f.framing == Framing::Length) f.framing = Framing::BadLength;
      } else {
        f.body_length = *n;
      }
      have_length = true;
      continue;
    }
    f.header.append(line).append("\r\n");
  }
  f.header.append("\r\n");
  return f;
}

}  // namespace cv::http
