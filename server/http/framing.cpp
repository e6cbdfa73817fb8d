#include "http/framing.h"

#include "json/values.h"

#include <boost/beast/core/string.hpp>

namespace cv::http {
namespace {

bool header_named(std::string_view line, std::string_view name) {
  auto colon = line.find(':');
  return colon != std::string_view::npos && boost::beast::iequals(line.substr(0, colon), name);
}

}  // namespace

Framed frame_header(std::string_view header) {
  Framed f;
  std::string_view rest = header;
  auto eol = rest.find("\r\n");
  std::string_view request_line = rest.substr(0, eol);
  rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
  bool post = request_line.substr(0, 5) == "POST ";

  f.header.reserve(header.size());
  f.header.append(request_line).append("\r\n");
  bool have_length = false;
  std::string_view length;
  while (!rest.empty()) {
    eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
    if (line.empty()) break;
    if (header_named(line, "Content-Length")) {
      if (!have_length) length = line.substr(line.find(':') + 1);  // the first one counts
      have_length = true;
      continue;
    }
    if (header_named(line, "Transfer-Encoding")) continue;
    f.header.append(line).append("\r\n");
  }
  if (post && have_length) {
    std::string_view v = length;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (!v.empty()) {
      try {
        std::int64_t n = json::to_int(v);
        if (n < 0) {
          f.ok = false;
        } else if (n > 0) {
          f.header.append("Content-Length: ").append(std::to_string(n)).append("\r\n");
        }
      } catch (const json::ConvertError&) {
        f.ok = false;
      }
    }
  }
  f.header.append("\r\n");
  return f;
}

}  // namespace cv::http
