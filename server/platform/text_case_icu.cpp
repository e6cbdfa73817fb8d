// Case mapping with ICU's root locale: full mappings from SpecialCasing,
// final sigma, no language rules. fromUTF8 replaces ill-formed input with U+FFFD.
#include "platform/text_case.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <limits>
#include <stdexcept>

namespace cv::platform {
namespace {

icu::UnicodeString from_utf8(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2))
    throw std::length_error("text too long for case mapping");
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_upper_full(std::string_view utf8) {
  icu::UnicodeString s = from_utf8(utf8);
  s.toUpper(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string to_lower_full(std::string_view utf8) {
  icu::UnicodeString s = from_utf8(utf8);
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

}  // namespace cv::platform
