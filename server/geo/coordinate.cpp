/*
 * Returns json::to_finite of the value, so non-finite or unconvertible input throws.
 */
#include "geo/coordinate.h"

#include "json/values.h"

namespace cv::geo {

double coordinate(const boost::json::value& v) { return json::to_finite(v); }

}  // namespace cv::geo
