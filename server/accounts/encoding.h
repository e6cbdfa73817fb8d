// Byte encodings used by passwords and tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv::accounts {

std::string to_hex(std::string_view bytes);
// nothing when the text has an odd length or a non-hexadecimal digit
std::optional<std::string> from_hex(std::string_view hex);
// URL-safe Base64 ("-" and "_") without "=" padding
std::string base64url(std::string_view bytes);
// Equality in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace cv::accounts
