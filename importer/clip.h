// Cutting road segments at the edge of a box of latitudes and longitudes.
#pragma once

#include "geometry/bounds.h"
#include "geometry/point.h"

#include <optional>
#include <utility>

namespace cv::importer {


// The part of the straight segment p-q (straight in degrees) that lies in the
// box, in the direction p to q: an end outside the box is moved along the
// segment to where it meets the box's edge, an end inside stays exactly as
// it is. Nothing when the segment misses the box or only touches it in one
// point.
std::optional<std::pair<geo::Point, geo::Point>> clip_segment(geo::Point p, geo::Point q, const geo::Bounds& box);

}  // namespace cv::importer
