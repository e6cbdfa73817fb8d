// The server's route table: every GET and POST route of every domain with its
// path rule and gate, in the order the frame tries them, and the routing the
// listener is started with (the table, the accounts' token lookup and where
// each request runs).
#pragma once

#include "http/routes.h"

#include <span>

namespace cv::app {

std::span<const http::Route> route_table();
http::Routing routing();

}  // namespace cv::app
