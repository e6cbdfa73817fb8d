// The route table: every GET and POST route with its path rule and gate,
// tried in table order.
#pragma once

#include "http/route_io.h"

#include <span>
#include <string_view>

namespace cv::http {

enum class Match {
  Exact,   // the path itself, character for character
  Id,      // the fixed part, then an id segment (further segments ignored)
  IdAction,// the fixed part, an id segment and an action segment
  Static,  // every path below /static/
};

enum class Gate { Open, SignedIn, Rider, Driver, Admin };

struct Route {
  std::string_view method;
  std::string_view path;  // for Id/IdAction/Static: the fixed part with its final "/"
  Match match;
  Gate gate;
  Handler handler;
};

std::span<const Route> route_table();

}  // namespace cv::http
