// The routes the frame answers itself: the three pages and the assets beside
// them, read from the configured static folder.
#pragma once

#include "http/route_io.h"

namespace cv::http {

Reply rider_page_route(Ctx& c);
Reply driver_page_route(Ctx& c);
Reply console_page_route(Ctx& c);
Reply static_route(Ctx& c);

}  // namespace cv::http
