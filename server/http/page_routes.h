// The routes the frame answers itself: the pages and the assets beside
// them, read from the static folder they are given.
#pragma once

#include "http/route_io.h"

#include <string>

namespace cv::http {

Reply rider_page_route(const std::string& static_dir, Ctx& c);
Reply driver_page_route(const std::string& static_dir, Ctx& c);
Reply console_page_route(const std::string& static_dir, Ctx& c);
// The page behind a shared ride's link, whatever its token (the page reads it).
Reply share_page_route(const std::string& static_dir, Ctx& c);
Reply static_route(const std::string& static_dir, Ctx& c);

}  // namespace cv::http
