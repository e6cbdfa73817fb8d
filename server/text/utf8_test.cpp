#include "text/utf8.h"

#include <gtest/gtest.h>

namespace cv::text {
namespace {

TEST(Utf8, RepairKeepsValidTextAndReplacesEachIllFormedPart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"2026-11-20 \xC3\xA9\xF0\x9F\x9A\x95", "2026-11-20 \xC3\xA9\xF0\x9F\x9A\x95"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xE1\x80", "\xEF\xBF\xBD"},                                           // a cut-off sequence is one part
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},               // an encoded surrogate
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},               // an overlong form
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out);
}

}  // namespace
}  // namespace cv::text
