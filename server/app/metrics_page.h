// What GET /metrics answers: every family of the running server in the text
// exposition format. Counters and histograms are read from the atomics of
// their owners; the trips by status, the online drivers and the moving cars
// are counted by reads on a reading connection, which take no lock.
#pragma once

#include "http/access_log.h"

#include <string>

namespace cv::app {

class Application;

// The whole exposition, for a scrape; with the access log's dropped lines
// when there is one.
std::string render_metrics(Application& app, const http::AccessLog* access_log);

}  // namespace cv::app
