/*
 * Checks road_class through a lookup built over a std::map of tags. It covers every mapped highway
 * value, values that must give an empty class, and each tag that removes an otherwise kept
 * residential way.
 */
#include "road_class.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace cv::importer {
namespace {

// The returned view points into the table's static strings, so it outlives the lambda. Each map
// value's c_str stays valid while road_class runs.
std::string class_of(const std::map<std::string, std::string>& tags) {
  return std::string(road_class([&](const char* key) -> const char* {
    auto it = tags.find(key);
    return it == tags.end() ? nullptr : it->second.c_str();
  }));
}

TEST(ImportRoadClass, DrivableHighwaysMapOntoTheMapsClasses) {
  const std::pair<const char*, const char*> cases[] = {
      {"motorway", "primary"},     {"motorway_link", "primary"},   {"trunk", "primary"},
      {"trunk_link", "primary"},   {"primary", "primary"},         {"primary_link", "primary"},
      {"secondary", "secondary"},  {"secondary_link", "secondary"}, {"tertiary", "tertiary"},
      {"tertiary_link", "tertiary"}, {"unclassified", "residential"}, {"residential", "residential"},
      {"living_street", "residential"}, {"service", "service"},
      // Not for cars, or not a road at all.
      {"footway", ""}, {"cycleway", ""}, {"path", ""}, {"track", ""}, {"pedestrian", ""}, {"steps", ""},
      {"construction", ""}, {"proposed", ""}, {"bus_stop", ""}, {"Residential", ""}, {"", ""},
  };
  // Matching is exact and case-sensitive, so "Residential" and the empty value give no class, as
  // does a way with no highway tag at all.
  for (const auto& [highway, want] : cases) EXPECT_EQ(class_of({{"highway", highway}}), want) << highway;
  EXPECT_EQ(class_of({{"name", "Main Street"}}), "");
}

TEST(ImportRoadClass, AreasClosedAndUnbuiltRoadsAreLeftOut) {
  const struct {
    const char* key;
    const char* value;
    bool kept;
  } cases[] = {
      {"area", "yes", false},         {"area", "no", true},
      {"access", "no", false},        {"access", "private", false},
      {"access", "yes", true},        {"access", "destination", true},
      {"construction", "yes", false}, {"construction", "minor", false}, {"construction", "no", true},
      {"proposed", "residential", false}, {"proposed", "no", true},
      {"oneway", "yes", true},        {"oneway", "-1", true},
  };
  // Each case adds one tag to a residential way. A "no" for construction or proposed keeps the
  // way, and oneway never matters.
  for (const auto& c : cases)
    EXPECT_EQ(class_of({{"highway", "residential"}, {c.key, c.value}}), c.kept ? "residential" : "")
        << c.key << "=" << c.value;
}

}  // namespace
}  // namespace cv::importer
