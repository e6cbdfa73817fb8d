/*
 * Checks that parse gives each number with a fraction or exponent as the nearest double, keeps
 * integer kinds and member order, and refuses malformed input or text that follows the value.
 */
#include "json/json_read.h"

#include "json/json_write.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <charconv>
#include <random>

namespace cv::json {
namespace {

TEST(JsonRead, NumbersAreTheNearestDouble) {
  // Texts that a fast conversion rounds one unit in the last place off.
  for (const char* text : {"39.184841779934764", "-77.18078317935068", "39.185241500000004",
                           "0.30000000000000004", "2.2250738585072011e-308", "1e23", "9007199254740993.0"}) {
    // std::from_chars rounds correctly, so equality with its result means parse rounded the same
    // way.
    double want = 0;
    std::from_chars(text, text + std::strlen(text), want);
    auto v = parse(text);
    ASSERT_TRUE(v && v->is_double()) << text;
    EXPECT_EQ(v->get_double(), want) << text;
  }
  // The fixed seed repeats the same 2000 latitudes on every run, and each must read back bit for
  // bit.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lat(39.0, 39.3);
  for (int i = 0; i < 2000; ++i) {
    double d = lat(rng);
    std::string text = repr_double(d);
    auto v = parse("{\"lat\": " + text + "}");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->at("lat").get_double(), d) << text;
  }
}

TEST(JsonRead, ValuesKeepTheirKindsAndOrder) {
  auto v = parse(R"({"b": [1, -2, 18446744073709551615, 1.5e3, "x\u00e9", true, null, {}], "a": {"k": 99999999999999999999}})");
  ASSERT_TRUE(v);
  // 99999999999999999999 exceeds uint64, so it arrives as a double and prints as 1e+20, and 1.5e3
  // prints as 1500.0.
  EXPECT_EQ(dump(*v), R"({"b": [1, -2, 18446744073709551615, 1500.0, "x\u00e9", true, null, {}], "a": {"k": 1e+20}})");
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "\"\xff\"", "1 2"}) EXPECT_FALSE(parse(bad)) << bad;
  EXPECT_EQ(dump(*parse("[1e999, -1e999, 1e-999]")), "[Infinity, -Infinity, 0.0]");
  EXPECT_EQ(dump(*parse(" \r\n\t{\"a\": 1}\n ")), "{\"a\": 1}");  // white space around the value
}

}  // namespace
}  // namespace cv::json
