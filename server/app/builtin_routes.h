// The routes that belong to the server as a whole rather than to a domain:
// the health answer, the road data behind the maps and the API's description.
#pragma once

#include "geo/roads.h"
#include "http/route_io.h"
#include "store/store.h"

namespace cv::app {

http::Reply health_route(const Store& store, http::Ctx& c);  // the time by the store's clock
http::Reply mapdata_route(const geo::Roads& roads, http::Ctx& c);
http::Reply api_document_route(http::Ctx& c);  // docs/openapi.yaml as JSON

}  // namespace cv::app
