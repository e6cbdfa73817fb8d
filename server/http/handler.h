// The request handler: splits the target, reads the body, runs the route
// table it is given with its gates, and turns every failure into the error
// envelope.
#pragma once

#include "http/route_io.h"
#include "http/routes.h"

#include <string_view>

namespace cv::http {

// What handle() learnt of a request for the metrics and the access log.
struct Handled {
  const Route* route = nullptr;  // the route that answered; null when none matched
  std::int64_t account = 0;      // the signed-in caller behind a gate; 0 when none
};

// Answers one GET or POST request from the routing's table. Never throws.
Reply handle(const Routing& routing, std::string_view method, std::string_view target,
             std::string_view authorization, std::string_view body, Handled* handled = nullptr);

// The POST body as the routes see it: {} when empty or not JSON, otherwise
// whatever value it parses to.
boost::json::value read_body(std::string_view bytes);

}  // namespace cv::http
