// Unicode case mapping of UTF-8 text: full mappings (one code point may become
// several, "ß" upper-cases to "SS", "İ" lower-cases to "i" + U+0307), without
// language-specific rules, with the final-sigma rule of lower-casing. Input
// that is not valid UTF-8 has each ill-formed part replaced by U+FFFD, so the
// result is always valid UTF-8.
//
// Two implementations share this header: text_case_icu.cpp (ICU, root locale)
// for the Linux build, and text_case_table.cpp for the Windows build, which
// reads tables generated at build time from the Unicode Character Database
// files of Debian's unicode-data package (see cmake/unicode_case_table.cmake).
// A unit test checks that both give the same results on Linux.
#pragma once

#include <string>
#include <string_view>

namespace cv::platform {

std::string to_upper_full(std::string_view utf8);
std::string to_lower_full(std::string_view utf8);

}  // namespace cv::platform
