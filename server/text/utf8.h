// Decoding and encoding UTF-8 one code point at a time. Ill-formed input
// decodes as U+FFFD per maximal subpart (the Unicode and W3C practice, which
// ICU follows too), so a repaired text is the same whichever library reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cv::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The code point at s[i], advancing i past it (or past the ill-formed part).
char32_t next_code_point(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of a code point (a scalar value) to out.
void append_utf8(std::string& out, char32_t cp);

// The text with every ill-formed part replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

}  // namespace cv::text
