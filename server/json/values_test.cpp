/*
 * Tests the JSON value conversions: each test lists inputs with the result they must give, then
 * inputs that must throw ConvertError. Each failure message carries serialize() of the input, so a
 * failing case can be identified. The cases fix the accepted spellings: surrounding spaces, a
 * sign, single underscores between digits, and truncation toward zero. They also cover truthiness,
 * code-point counting and cutting, and member lookup on object bodies.
 */
#include "json/values.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cv::json {
namespace {

// to_int truncates toward zero (2.9 gives 2, -2.9 gives -2) and maps bools to 1 and 0. Numeral
// text is accepted only as whole decimal digits: "1.5" and "0x10" throw, and so do an underscore
// at the start or a doubled one. INT64_MAX parses, but one more throws instead of wrapping.
TEST(Values, IntegerConversion) {
  struct Case {
    boost::json::value in;
    std::int64_t out;
  } ok[] = {
      {7, 7}, {-3, -3}, {true, 1}, {false, 0}, {2.9, 2}, {-2.9, -2},
      {"12", 12}, {" +5 ", 5}, {"-0", 0}, {"1_000", 1000}, {"9223372036854775807", INT64_MAX},
  };
  for (const auto& c : ok) EXPECT_EQ(to_int(c.in), c.out) << serialize(c.in);
  boost::json::value bad[] = {nullptr, "", "1.5", "abc", "1__0", "_1", "12a", "0x10",
                              boost::json::array{}, boost::json::object{}, "9223372036854775808"};
  for (const auto& v : bad) EXPECT_THROW(to_int(v), ConvertError) << serialize(v);
}

// to_whole has no int64 limit: twenty nines come back as 1e20. Text with an exponent ("1e20")
// still throws, even though the number 1e300 is accepted.
TEST(Values, WholeNumbersWithoutARangeLimit) {
  struct Case {
    boost::json::value in;
    double out;
  } ok[] = {{4.9, 4.0}, {-4.9, -4.0}, {"5", 5.0}, {true, 1.0}, {1e300, 1e300},
            {"99999999999999999999", 1e20}, {"-1_000_000_000_000_000_000_000", -1e21}};
  for (const auto& c : ok) EXPECT_EQ(to_whole(c.in), c.out) << serialize(c.in);
  boost::json::value bad[] = {nullptr, "1.5", "1e20", "x", boost::json::array{}};
  for (const auto& v : bad) EXPECT_THROW(to_whole(v), ConvertError) << serialize(v);
  // Infinity is refused even though it has no fractional part.
  EXPECT_THROW(to_whole(boost::json::value(std::numeric_limits<double>::infinity())), ConvertError);
}

// to_float takes either side of the dot bare (".5", "5."), an exponent and underscores in text.
// Exponent parts without digits ("1e", "e5"), hex floats and a second dot throw, as does any
// array, even a non-empty one.
TEST(Values, FloatConversion) {
  struct Case {
    boost::json::value in;
    double out;
  } ok[] = {{1, 1.0}, {2.5, 2.5}, {"39.17", 39.17}, {" -1e3 ", -1000.0}, {".5", 0.5},
            {"5.", 5.0}, {true, 1.0}, {"1_0.5", 10.5}};
  for (const auto& c : ok) EXPECT_EQ(to_float(c.in), c.out) << serialize(c.in);
  // Infinity and NaN spelled as text convert, unlike in to_finite below.
  EXPECT_TRUE(std::isinf(to_float(boost::json::value("-Infinity"))));
  EXPECT_TRUE(std::isnan(to_float(boost::json::value("nan"))));
  boost::json::value bad[] = {nullptr, "", "abc", "1e", "0x1p3", "1.2.3", "e5", boost::json::array{1}};
  for (const auto& v : bad) EXPECT_THROW(to_float(v), ConvertError) << serialize(v);
}

TEST(Values, FiniteNumbersOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_finite(boost::json::value("39.17")), 39.17);
  EXPECT_EQ(to_finite(boost::json::value(-77)), -77.0);
  // Rejected both as numbers and as text, including text that overflows ("1e999") and padded " inf
  // ".
  boost::json::value not_finite[] = {inf, -inf, "1e999", "-Infinity", "nan", " inf "};
  for (const auto& v : not_finite) EXPECT_THROW(to_finite(v), ConvertError) << serialize(v);

  // Stored as sent into a numeric column: refused only where the column would
  // hold an infinity (a number, or a decimal numeral text that overflows).
  boost::json::value kept[] = {nullptr, 7, 2.5, "12", "abc", "inf", "nan", "1_0e999", "1e308",
                               "1e999x", boost::json::array{}};
  // The result must equal the input value unchanged, not a converted number.
  for (const auto& v : kept) EXPECT_EQ(finite_as_sent(v), v) << serialize(v);
  // Refused: a sign, padding or a bare leading dot do not hide the overflow, and neither does a
  // 400-digit integer text.
  boost::json::value refused[] = {inf, -inf, "1e999", " -1e999 ", "+.5e400",
                                  boost::json::string(400, '9')};
  for (const auto& v : refused) EXPECT_THROW(finite_as_sent(v), ConvertError) << serialize(v);
}

// Empty containers and empty strings are off. Any non-empty string is on, even "false" or "0", and
// so is any container with an element, even if that element is itself off.
TEST(Values, TruthinessOfSwitches) {
  boost::json::value off[] = {nullptr, false, 0, 0.0, "", boost::json::array{}, boost::json::object{}};
  boost::json::value on[] = {true, 1, -1, 0.5, "false", "0", boost::json::array{0},
                             boost::json::object{{"a", nullptr}}};
  for (const auto& v : off) EXPECT_FALSE(truthy(v)) << serialize(v);
  for (const auto& v : on) EXPECT_TRUE(truthy(v)) << serialize(v);
}

// code_points counts UTF-8 sequences, not bytes. cut keeps the first n code points whole, returns
// everything when n passes the end, and returns nothing for 0.
TEST(Values, CodePointsAndCuts) {
  EXPECT_EQ(code_points("h\xc3\xa9\xf0\x9f\x9a\x97"), 3u);
  EXPECT_EQ(cut("h\xc3\xa9\xf0\x9f\x9a\x97x", 3), "h\xc3\xa9\xf0\x9f\x9a\x97");
  EXPECT_EQ(cut("abc", 5), "abc");
  EXPECT_EQ(cut("abc", 0), "");
}

// member gives a pointer, or nullptr when the key is absent, but throws when the body is not an
// object. require throws for an absent key. text_of writes numbers as digits and strings without
// quotes.
TEST(Values, MembersNeedAnObjectBody) {
  boost::json::value body = boost::json::parse(R"({"a": 1})");
  EXPECT_EQ(member(body, "a")->as_int64(), 1);
  EXPECT_EQ(member(body, "b"), nullptr);
  EXPECT_THROW(require(body, "b"), ConvertError);
  EXPECT_THROW(member(boost::json::array{}, "a"), ConvertError);
  EXPECT_EQ(text_of(boost::json::value(12345678)), "12345678");
  EXPECT_EQ(text_of(boost::json::value("x")), "x");
}

}  // namespace
}  // namespace cv::json
