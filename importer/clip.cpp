#include "clip.h"

#include <algorithm>

namespace cv::importer {

// Liang-Barsky: the segment is p + t (q - p) for t in [0, 1]; each of the four
// edges narrows the range of t that lies inside.
std::optional<std::pair<geo::Point, geo::Point>> clip_segment(geo::Point p, geo::Point q, const geo::Bounds& box) {
  double d_lat = q.lat - p.lat;
  double d_lon = q.lon - p.lon;
  double t0 = 0, t1 = 1;
  // Each edge as (-direction, distance to the edge): inside means dist >= t * den.
  const double den[4] = {-d_lat, d_lat, -d_lon, d_lon};
  const double dist[4] = {p.lat - box.south, box.north - p.lat, p.lon - box.west, box.east - p.lon};
  for (int i = 0; i < 4; ++i) {
    if (den[i] == 0) {
      if (dist[i] < 0) return std::nullopt;  // parallel to this edge and outside it
      continue;
    }
    double t = dist[i] / den[i];
    if (den[i] < 0) {
      if (t > t0) t0 = t;  // entering
    } else if (t < t1) {
      t1 = t;  // leaving
    }
  }
  if (t0 >= t1) return std::nullopt;
  // A cut point lies on the box's edge; clamping keeps rounding from putting
  // it a hair outside.
  auto at = [&](double t) {
    return geo::Point{std::clamp(p.lat + t * d_lat, box.south, box.north),
                  std::clamp(p.lon + t * d_lon, box.west, box.east)};
  };
  return std::pair{t0 == 0 ? p : at(t0), t1 == 1 ? q : at(t1)};
}

}  // namespace cv::importer
