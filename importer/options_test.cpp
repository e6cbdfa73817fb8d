/*
 * Checks parse_options on a full command line in both the spaced and the '=' spelling, and on a
 * table of wrong command lines whose error message must contain a given phrase.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <vector>

namespace cv::importer {
namespace {

// Hands the list over as argv with no program name in front, as parse_options expects.
Options parse(std::vector<const char*> args) { return parse_options(static_cast<int>(args.size()), args.data()); }

TEST(ImportOptions, EveryOptionInBothSpellings) {
  Options o = parse({"in.osm.pbf", "-o", "out.json", "--bbox", "47.1,9.5,47.2,9.6", "--largest-component",
                     "--name", "My town", "--progress"});
  EXPECT_EQ(o.input, "in.osm.pbf");
  EXPECT_EQ(o.output, "out.json");
  ASSERT_TRUE(o.box);
  EXPECT_EQ(o.box->south, 47.1);
  EXPECT_EQ(o.box->east, 9.6);
  EXPECT_TRUE(o.largest_component);
  EXPECT_EQ(o.name, "My town");
  EXPECT_TRUE(o.progress);

  // In the '=' form a value may begin with '-' and use an exponent, and "--name=" sets an empty
  // name rather than none.
  Options eq = parse({"--output=out.json", "--bbox=-1.5,-2,1,2e0", "--name=", "in.osm"});
  EXPECT_EQ(eq.output, "out.json");
  EXPECT_EQ(eq.box->west, -2.0);
  EXPECT_EQ(eq.name, "");
  EXPECT_FALSE(eq.largest_component);
  EXPECT_TRUE(parse({"--help"}).help);
  // With --version the missing output is no error; "whatever" is simply taken as the input.
  EXPECT_TRUE(parse({"--version", "whatever"}).version);
}

TEST(ImportOptions, WrongCommandLinesSayWhatIsWrong) {
  const struct {
    std::vector<const char*> args;
    const char* says;
  } cases[] = {
      {{}, "no input file"},
      {{"in.osm"}, "no output file"},
      {{"in.osm", "-o"}, "-o wants a value"},
      {{"a.osm", "b.osm", "-o", "x"}, "one input file only"},
      {{"in.osm", "-o", "x", "--frobnicate"}, "unknown option --frobnicate"},
      {{"in.osm", "-o", "x", "--largest-component=yes"}, "takes no value"},
      {{"in.osm", "-o", "x", "--bbox", "1,2,3"}, "four numbers"},
      {{"in.osm", "-o", "x", "--bbox", "1,2,3,4,5"}, "four numbers"},
      {{"in.osm", "-o", "x", "--bbox", "1,2,3,x"}, "four numbers"},
      {{"in.osm", "-o", "x", "--bbox", "1,2,,4"}, "four numbers"},
      {{"in.osm", "-o", "x", "--bbox", "1, 2,3,4"}, "four numbers"},
      {{"in.osm", "-o", "x", "--bbox", "3,2,1,4"}, "south must lie below north"},
      {{"in.osm", "-o", "x", "--bbox", "1,4,3,2"}, "west below east"},
      {{"in.osm", "-o", "x", "--bbox", "1,2,1,4"}, "south must lie below north"},
      {{"in.osm", "-o", "x", "--bbox", "-91,2,3,4"}, "within -90..90"},
      {{"in.osm", "-o", "x", "--bbox", "1,2,3,181"}, "within -180..180"},
      {{"in.osm", "-o", "x", "--bbox", "1,2,3,nan"}, "four numbers"},
  };
  // Each case must throw UsageError containing `says`; any other exception leaves the test body
  // and fails the test.
  for (const auto& c : cases) {
    try {
      parse(c.args);
      // Reached only when parse returned normally; `says` tells which case was let through.
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace cv::importer
