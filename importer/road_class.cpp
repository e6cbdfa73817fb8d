/*
 * Gives a way's road class by finding its highway value in a fixed table, then returns empty when
 * the area, access, construction or proposed tags rule the way out. A missing tag arrives as
 * nullptr and never equals any value.
 */
#include "road_class.h"

#include <cstring>

namespace cv::importer {
namespace {

struct ClassOf {
  const char* highway;
  const char* road_class;
};

constexpr ClassOf CLASSES[] = {
    {"motorway", "primary"},        {"motorway_link", "primary"},
    {"trunk", "primary"},           {"trunk_link", "primary"},
    {"primary", "primary"},         {"primary_link", "primary"},
    {"secondary", "secondary"},     {"secondary_link", "secondary"},
    {"tertiary", "tertiary"},       {"tertiary_link", "tertiary"},
    {"unclassified", "residential"}, {"residential", "residential"},
    {"living_street", "residential"}, {"service", "service"},
};

// A null value is unequal to everything, so an absent tag passes each test.
bool is(const char* value, const char* want) { return value && std::strcmp(value, want) == 0; }

// A tag that marks the way as not (yet) built: present with any value but "no".
bool marks_unbuilt(const char* value) { return value && !is(value, "no"); }

}  // namespace

std::string_view road_class(const TagLookup& tag) {
  const char* highway = tag("highway");
  if (!highway) return {};
  const char* found = nullptr;
  for (const ClassOf& c : CLASSES)
    if (is(highway, c.highway)) found = c.road_class;
  if (!found) return {};
  if (is(tag("area"), "yes")) return {};
  const char* access = tag("access");
  if (is(access, "no") || is(access, "private")) return {};
  if (marks_unbuilt(tag("construction")) || marks_unbuilt(tag("proposed"))) return {};
  return found;
}

}  // namespace cv::importer
