// The API's OpenAPI description (docs/openapi.yaml) as JSON, made at build
// time (scripts/openapi_to_json.py) and kept in the program.
#pragma once

#include <string_view>

namespace cv::app {

// The document's bytes, as GET /api/openapi.json answers them.
std::string_view api_document();

}  // namespace cv::app
