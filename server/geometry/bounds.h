// A box of latitudes and longitudes: [south, west, north, east] in degrees,
// edges included; south <= north and west <= east (a box across the 180th
// meridian is not supported). Used for a data set's bounds, the importer's
// --bbox and the positions feed's box parameter.
#pragma once

#include "geometry/point.h"

namespace cv::geo {

struct Bounds {
  double south = 0;
  double west = 0;
  double north = 0;
  double east = 0;

  bool contains(Point p) const { return p.lat >= south && p.lat <= north && p.lon >= west && p.lon <= east; }
  // The mean of south/north and of west/east.
  Point centre() const { return {(south + north) / 2, (west + east) / 2}; }
};

}  // namespace cv::geo
