// Small helpers shared by the service tests.
#pragma once

#include "support/checks.h"

#include <boost/json.hpp>

#include <string>

namespace cv::test::services {

inline boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

}  // namespace cv::test::services
