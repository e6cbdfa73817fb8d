// Parsing JSON text (request bodies and the data files).
#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

namespace cv::json {

// The parsed value, or nothing when the text is not valid JSON in UTF-8.
std::optional<boost::json::value> parse(std::string_view text);

}  // namespace cv::json
