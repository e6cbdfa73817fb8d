#include "geo/coordinate.h"

#include "json/json_write.h"
#include "json/values.h"

#include <cmath>

namespace cv::geo {

double coordinate(const boost::json::value& v) {
  double d = json::to_float(v);
  if (!std::isfinite(d)) throw json::ConvertError("not a finite number: " + json::repr_double(d));
  return d;
}

}  // namespace cv::geo
