// The routes that belong to the server as a whole rather than to a domain:
// the health answer and the road data behind the maps.
#pragma once

#include "geo/roads.h"
#include "http/route_io.h"

namespace cv::app {

http::Reply health_route(http::Ctx& c);
http::Reply mapdata_route(const geo::Roads& roads, http::Ctx& c);

}  // namespace cv::app
