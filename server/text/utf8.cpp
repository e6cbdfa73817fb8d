/*
 * Repairs UTF-8 text by decoding it one code point at a time and encoding each result back.
 * next_code_point advances the index past each decoded code point, or past each ill-formed part,
 * which decodes as U+FFFD. repair_utf8 alternates it with append_utf8.
 */
#include "text/utf8.h"

namespace cv::text {

char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  // Narrowing these bounds for E0, ED, F0 and F4 rejects overlong forms, surrogates and values
  // above U+10FFFF at the second byte.
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // This covers continuation bytes (80–BF) and the never-valid leads C0, C1 and F5–FF, each of
    // which is one part.
    ++i;
    return REPLACEMENT_CHARACTER;
  }
  std::size_t k = i + 1;
  for (int n = 1; n < len; ++n, ++k) {
    unsigned char b = k < s.size() ? byte(k) : 0;
    bool ok = k < s.size() && (n == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF));
    if (!ok) {
      // For ED A0 80, A0 exceeds 9F, so only ED is consumed. A0 and 80 then reach the lead-byte
      // else branch, giving three U+FFFD.
      i = k;  // the maximal subpart ends before the offending byte
      return REPLACEMENT_CHARACTER;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // next_code_point always advances i by at least one, so the loop ends.
  for (std::size_t i = 0; i < s.size();) append_utf8(out, next_code_point(s, i));
  return out;
}

}  // namespace cv::text
