/*
 * Checks the two dispatch parsers against tables of accepted and refused texts, tagging each
 * failure with its input.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace cv {
namespace {

TEST(Settings, OfferSecondsAndDispatchFromTheirTexts) {
  struct Case {
    const char* text;
    double seconds;  // below 0: refused
  } offers[] = {{"0", 0}, {"15", 15}, {"2.5", 2.5}, {" 20 ", 20}, {"", -1}, {"-1", -1}, {"ten", -1}, {"inf", -1}, {"nan", -1}};
  // The table accepts surrounding spaces (' 20 ' gives 20) but refuses the empty text.
  for (const Case& c : offers) {
    if (c.seconds < 0)
      EXPECT_THROW(parse_offer_seconds(c.text), std::runtime_error) << c.text;
    else
      EXPECT_EQ(parse_offer_seconds(c.text), c.seconds) << c.text;
  }
  EXPECT_FALSE(parse_dispatch_by_road("straight"));
  EXPECT_TRUE(parse_dispatch_by_road("road"));
  // Matching is exact and case-sensitive, so 'Road' is refused.
  for (const char* bad : {"", "Road", "roads", "nearest"}) EXPECT_THROW(parse_dispatch_by_road(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace cv
