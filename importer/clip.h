// Cutting road segments at the edge of a box of latitudes and longitudes.
#pragma once

#include <optional>
#include <utility>

namespace cv::importer {

struct LatLon {
  double lat = 0;
  double lon = 0;
};

// [south, west, north, east] in degrees, edges included; south <= north and
// west <= east (a box across the 180th meridian is not supported).
struct Box {
  double south = 0;
  double west = 0;
  double north = 0;
  double east = 0;
  bool contains(LatLon p) const {
    return p.lat >= south && p.lat <= north && p.lon >= west && p.lon <= east;
  }
};

// The part of the straight segment p-q (straight in degrees) that lies in the
// box, in the direction p to q: an end outside the box is moved along the
// segment to where it meets the box's edge, an end inside stays exactly as
// it is. Nothing when the segment misses the box or only touches it in one
// point.
std::optional<std::pair<LatLon, LatLon>> clip_segment(LatLon p, LatLon q, const Box& box);

}  // namespace cv::importer
