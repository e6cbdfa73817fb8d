/*
 * Writes an HTTP/1.1 answer into a string the caller owns. render_head appends the status line and
 * a fixed header set ending with the blank line, and render adds the body after it. The Date
 * header comes from http_date, which formats again only when the second changes.
 */
#include "http/response.h"

#include <boost/beast/http/status.hpp>

#include <ostream>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace cv::http {

std::string http_date() {
  // Formatting is cached per thread for the current second. Plain bytes:
  // the Windows build must not keep thread-local objects with destructors.
  thread_local std::time_t last = 0;
  thread_local char text[40];
  thread_local int len = 0;
  std::time_t t = std::time(nullptr);
  // Only a new second formats again. Within the same second every call copies the text cached by
  // this thread, and a thread's first call sees last at 0 and formats.
  if (t != last) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    len = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                        tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A failed or truncated format leaves len at 0, so the Date value is empty rather than holding
    // partial bytes.
    if (len < 0 || len >= static_cast<int>(sizeof text)) len = 0;
    last = t;
  }
  return std::string(text, static_cast<std::size_t>(len));
}

void render_head(std::string& out, int status, std::string_view ctype, std::size_t body_size) {
  char num[24];
  out.append("HTTP/1.1 ");
  // to_chars returns the end of what it wrote, so only the digits are appended: status 404 becomes
  // "404".
  out.append(num, std::to_chars(num, num + sizeof num, status).ptr);
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out.append(reason.data(), reason.size());
  out.append("\r\nServer: ");
  out.append(SERVER_NAME);
  out.append("\r\nDate: ");
  out.append(http_date());
  out.append("\r\nContent-Type: ");
  out.append(ctype);
  out.append("\r\nContent-Length: ");
  // body_size must equal the bytes the caller writes after the head. render passes body.size(),
  // and any other caller must match what it sends.
  out.append(num, std::to_chars(num, num + sizeof num, body_size).ptr);
  out.append("\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: ");
  out.append(CSP);
  out.append("\r\n\r\n");
}

void render(std::string& out, int status, std::string_view ctype, std::string_view body) {
  render_head(out, status, ctype, body.size());
  out.append(body);
}

}  // namespace cv::http
