#include "platform/text_case.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cv::platform {
#ifdef CV_HAVE_CASE_TABLE
std::string table_to_upper_full(std::string_view utf8);
std::string table_to_lower_full(std::string_view utf8);
#endif

namespace {

struct Impl {
  const char* name;
  std::function<std::string(std::string_view)> upper, lower;
};

std::vector<Impl> implementations() {
  std::vector<Impl> out{{"icu", to_upper_full, to_lower_full}};
#ifdef CV_HAVE_CASE_TABLE
  out.push_back({"table", table_to_upper_full, table_to_lower_full});
#endif
  return out;
}

struct Case {
  const char* in;
  const char* upper;
  const char* lower;
};

// UTF-8 written out: the expectations must not depend on the compiler's source charset.
const Case CASES[] = {
    {"", "", ""},
    {"iad Lax 2026-11-20", "IAD LAX 2026-11-20", "iad lax 2026-11-20"},
    {"stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},                       // ß -> SS
    {"\xE1\xBA\x9E", "\xE1\xBA\x9E", "\xC3\x9F"},                              // ẞ -> ß
    {"\xEF\xAC\x83", "FFI", "\xEF\xAC\x83"},                                   // ﬃ -> FFI
    {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                                     // İ -> i + U+0307
    {"\xC4\xB1", "I", "\xC4\xB1"},                                             // dotless ı
    {"\xC5\x89", "\xCA\xBCN", "\xC5\x89"},                                     // ŉ -> ʼN
    {"\xC7\x85", "\xC7\x84", "\xC7\x86"},                                      // ǅ
    {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81", "\xCE\x90"},                      // ΐ -> three code points
    {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99", "\xE1\xBE\xB3"},                      // ᾳ -> ΑΙ
    {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
     "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},                                      // ΟΔΟΣ -> οδος, final sigma
    {"\xCE\xA3", "\xCE\xA3", "\xCF\x83"},                                      // lone Σ -> σ
    {"\xCE\x91\xCE\xA3.", "\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},           // ΑΣ. -> ας.
    {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},  // medial σ
    {"\xCE\x91'\xCE\xA3'", "\xCE\x91'\xCE\xA3'", "\xCE\xB1'\xCF\x82'"},       // ignorable apostrophes
    {"\xC5\x8Czora", "\xC5\x8CZORA", "\xC5\x8Dzora"},                          // Ōzora
    {"\xF0\x90\x90\x80", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},              // Deseret, beyond the BMP
    {"\xF0\x9F\x9A\x95", "\xF0\x9F\x9A\x95", "\xF0\x9F\x9A\x95"},              // no case
    // Ill-formed input: one U+FFFD per maximal subpart.
    {"a\xFF" "b", "A\xEF\xBF\xBD" "B", "a\xEF\xBF\xBD" "b"},
    {"\xE2\x82", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xF0\x9F\x9A" "x", "\xEF\xBF\xBDX", "\xEF\xBF\xBDx"},
    {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

TEST(TextCase, FullMappingsSigmaAndRepair) {
  for (const auto& impl : implementations()) {
    for (const auto& c : CASES) {
      EXPECT_EQ(impl.upper(c.in), c.upper) << impl.name << " upper of '" << c.in << "'";
      EXPECT_EQ(impl.lower(c.in), c.lower) << impl.name << " lower of '" << c.in << "'";
    }
    EXPECT_EQ(impl.upper(std::string_view("a\0b", 3)), std::string("A\0B", 3)) << impl.name;
  }
}


#ifdef CV_HAVE_CASE_TABLE
// The Windows tables give what ICU gives, for every code point alone and
// next to a capital sigma.
TEST(TextCase, TableMatchesIcuForEveryCodePoint) {
  // The texts are compared in batches joined by blanks (a blank is neither
  // cased nor case-ignorable, so it ends every casing context, as the end of
  // a text does); a batch that differs is compared text by text to name the
  // code point. One call per batch keeps this fast under the sanitizers.
  auto same = [](const std::string& t) {
    return to_upper_full(t) == table_to_upper_full(t) && to_lower_full(t) == table_to_lower_full(t);
  };
  int differences = 0;
  std::vector<std::string> batch;
  auto check = [&] {
    std::string joined;
    for (const auto& t : batch) joined.append(t).push_back(' ');
    if (!same(joined)) {
      for (const auto& t : batch) {
        if (!same(t) && ++differences <= 20) ADD_FAILURE() << "differs in '" << t << "'";
      }
    }
    batch.clear();
  };
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    text::append_utf8(s, cp);
    batch.push_back(s);
    batch.push_back("\xCE\x91" + s + "\xCE\xA3");  // Α x Σ
    batch.push_back("\xCE\x91\xCE\xA3" + s);      // Α Σ x
    if (batch.size() >= 3 * 2048) check();
  }
  check();
}
#endif

}  // namespace
}  // namespace cv::platform
