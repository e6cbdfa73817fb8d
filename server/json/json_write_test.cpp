/*
 * Pins the wire format: doubles at the edges of the plain-decimal range, ASCII escaping of
 * strings, and separators, member order and integer extremes in nested values.
 */
#include "json/json_write.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cv::json {
namespace {

TEST(JsonWrite, DoublesTakeTheShortestRoundTripForm) {
  // 9999999999999998.0 has exponent 15 and stays plain, 1e16 has exponent 16 and switches to
  // exponent form, and 5e-324, the smallest subnormal, has a single digit.
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {5.0, "5.0"},          {0.1, "0.1"},          {-2.5, "-2.5"},
      {1e-4, "0.0001"},      {1e-5, "1e-05"},       {1.5e-7, "1.5e-07"},
      {1e16, "1e+16"},       {9999999999999998.0, "9999999999999998.0"},
      {1.5e300, "1.5e+300"}, {123456789012345678.0, "1.2345678901234568e+17"},
      {39.1729895, "39.1729895"}, {-77.194141, "-77.194141"}, {0.0, "0.0"}, {-0.0, "-0.0"},
      {4.12, "4.12"},        {1e22, "1e+22"},       {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr_double(c.in), c.out) << c.out;
}

TEST(JsonWrite, StringsAreAsciiWithEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\\u00e9 \\u2014\""},
      {"\xf0\x9f\x9a\x97", "\"\\ud83d\\ude97\""},  // beyond the basic plane: a surrogate pair
      {"/<>", "\"/<>\""},
  };
  // Each input becomes a boost::json string, so the escapes come from dump through write_string;
  // '/', '<' and '>' stay unescaped.
  for (const auto& c : cases) EXPECT_EQ(dump(boost::json::value(c.in)), c.out) << c.in;
}

TEST(JsonWrite, NestingKeepsInsertionOrderAndSeparators) {
  // The keys are inserted out of alphabetical order, so the expected text shows that insertion
  // order is kept.
  boost::json::object o;
  o["z"] = 1;
  o["a"] = boost::json::array{1, 2.0, nullptr, true, "x"};
  o["m"] = boost::json::object{{"k", false}};
  o["e"] = boost::json::object{};
  o["l"] = boost::json::array{};
  // The uint64 maximum and the int64 minimum must print bare and exact, not through a double.
  o["big"] = std::uint64_t(18446744073709551615ULL);
  o["neg"] = -9223372036854775807LL - 1;
  EXPECT_EQ(dump(o),
            "{\"z\": 1, \"a\": [1, 2.0, null, true, \"x\"], \"m\": {\"k\": false}, \"e\": {}, \"l\": [], "
            "\"big\": 18446744073709551615, \"neg\": -9223372036854775808}");
}

}  // namespace
}  // namespace cv::json
