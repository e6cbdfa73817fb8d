// A record of every answer the test servers receive, for the check of the
// answers against docs/openapi.yaml (tests/openapi/validate.mjs): when the
// environment names a file in CORVANTIS_ANSWER_LOG, each answer is appended
// to it as one JSON line {"method", "target", "status", "type", "body"}.
// Test processes that run at once append whole lines; without the variable
// nothing is written.
#pragma once

#include "support/test_server.h"

#include <string_view>

namespace cv::test {

void log_answer(std::string_view method, std::string_view target, const Response& r);

}  // namespace cv::test
