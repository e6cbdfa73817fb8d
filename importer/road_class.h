// Which OpenStreetMap ways become roads of a data set, and the map's road
// class each one gets. The platform's graph has no direction: one-way streets
// are kept and can be driven both ways.
#pragma once

#include <functional>
#include <string_view>

namespace cv::importer {

// A way's tag value by key, nullptr when the way has no such tag.
using TagLookup = std::function<const char*(const char* key)>;

// The road class of a way with these tags: "primary" (motorway, trunk,
// primary and their links), "secondary", "tertiary" (with their links),
// "residential" (residential, unclassified, living_street) or "service".
// Empty when the way is no drivable road: another highway value or none, an
// area (area=yes), closed to traffic (access=no or private), or under
// construction or only proposed (a construction or proposed tag other than
// "no").
std::string_view road_class(const TagLookup& tag);

}  // namespace cv::importer
