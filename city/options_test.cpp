/*
 * Checks parse_options end to end: values given as separate arguments and as --name=value, URL
 * splitting, derived and environment defaults, and a list of malformed command lines that must
 * each raise UsageError.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cv::city {
namespace {

TEST(Options, ValuesUrlAndDefaults) {
  ::unsetenv("CORVANTIS_ADMIN_EMAIL");
  ::setenv("CORVANTIS_ADMIN_PASSWORD", "from-env-1", 1);
  // The password comes from the environment variable set just above; the e-mail falls back to the
  // default because its variable was unset.
  Options o = parse_options({"--url", "http://localhost:9000/", "--drivers=5", "--riders", "7", "--minutes", "0",
                             "--trips-per-minute", "12.5", "--no-open-contacts", "--threads", "3"});
  ::unsetenv("CORVANTIS_ADMIN_PASSWORD");
  EXPECT_EQ(o.host, "localhost");
  EXPECT_EQ(o.port, "9000");
  EXPECT_EQ(o.drivers, 5);
  EXPECT_EQ(o.riders, 7);
  EXPECT_EQ(o.minutes, 0);
  EXPECT_EQ(o.trips_per_minute, 12.5);
  // Not given, so derived from the trip rate after parsing.
  EXPECT_DOUBLE_EQ(o.food_per_minute, 12.5 / 6);
  EXPECT_FALSE(o.open_contacts);
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.admin_email, "admin@corvantis.local");
  EXPECT_EQ(o.admin_password, "from-env-1");
  EXPECT_EQ(parse_options({"--admin-password", "x"}).admin_password, "x");
  EXPECT_EQ(parse_options({}).port, "8791");
  EXPECT_EQ(parse_options({}).threads, core_count());
  EXPECT_TRUE(parse_options({"--help"}).help);
}

TEST(Options, WrongUsageIsRefused) {
  const std::vector<std::vector<std::string>> wrong = {
      {"--bogus"},          {"--drivers"},           {"--drivers", "-1"},  {"--drivers", "ten"},
      {"--minutes", "1x"},  {"--decline-share", "2"}, {"--url", "https://a"}, {"--url", "http://a:0"},
      {"--url", "http://a/b"}, {"--pace", "0"},        {"--no-open-contacts=1"},
      {"--threads", "0"},   {"--threads", "2.5"},     {"--threads", "257"}, {"--threads"},
  };
  // Streaming args[0] names the failing case in the test output.
  for (const auto& args : wrong) EXPECT_THROW(parse_options(args), UsageError) << args[0];
}

}  // namespace
}  // namespace cv::city
