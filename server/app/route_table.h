// The server's route table: every GET and POST route of every domain with its
// path rule and gate, in the order the frame tries them, and where each
// request runs.
#pragma once

#include "http/routes.h"

#include <string_view>
#include <vector>

namespace cv::app {

class Application;

// The routes in the order they are tried, each bound to what it reaches of
// the application (which outlives them).
std::vector<http::Route> route_table(Application& app);
// Where a request of a method and path runs.
http::RunsOn runs_on(std::string_view method, std::string_view path);

}  // namespace cv::app
