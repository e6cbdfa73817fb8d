// Reading a coordinate (or heading) from a request: any value that converts
// to a number, but only a finite one. An infinite or NaN position would be
// stored and then break every dispatch that measures it, or turn the
// positions feed into text that no JSON reader accepts.
#pragma once

#include <boost/json/value.hpp>

namespace cv::geo {

// The value as a double; throws json::ConvertError (500 SERVER) when it does
// not convert or is not finite.
double coordinate(const boost::json::value& v);

}  // namespace cv::geo
