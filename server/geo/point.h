// A position on Earth in degrees.
#pragma once

namespace cv::geo {

struct Point {
  double lat = 0;
  double lon = 0;
};

}  // namespace cv::geo
