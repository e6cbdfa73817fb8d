// The routes the frame answers itself: health, road data, pages and assets.
#pragma once

#include "http/route_io.h"

namespace cv::http {

Reply health_route(Ctx& c);
Reply mapdata_route(Ctx& c);
Reply rider_page_route(Ctx& c);
Reply driver_page_route(Ctx& c);
Reply console_page_route(Ctx& c);
Reply static_route(Ctx& c);

}  // namespace cv::http
