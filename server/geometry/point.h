// A position on Earth in degrees: the one point type of the server, the
// importer and the traffic program.
#pragma once

namespace cv::geo {

struct Point {
  double lat = 0;
  double lon = 0;
};

}  // namespace cv::geo
