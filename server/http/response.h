// The response bytes: status line, the fixed header set in its order, body.
#pragma once

#include <string>
#include <string_view>

namespace cv::http {

inline constexpr const char* SERVER_NAME = "corvantis-server/0";
inline constexpr const char* CSP =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline'";

// Appends the status line and the headers (with the blank line) to out.
void render_head(std::string& out, int status, std::string_view ctype, std::size_t body_size);

// Appends a whole answer to out.
void render(std::string& out, int status, std::string_view ctype, std::string_view body);

// The current time in the HTTP date format (GMT).
std::string http_date();

}  // namespace cv::http
