/*
 * Builds the replies for routes that need no domain: health reports the store's clock, mapdata
 * hands on the roads' prepared map data as kept, and the API document is copied into the body.
 */
#include "app/builtin_routes.h"

#include "app/api_document.h"

#include "geo/roads.h"
#include "store/store.h"

#include <boost/json.hpp>

namespace cv::app {

http::Reply health_route(const Store& store, http::Ctx&) {
  boost::json::object o;
  o["ok"] = true;
  o["service"] = "corvantis-v0";
  o["time"] = store.now();
  return http::json_reply(200, o);
}

http::Reply mapdata_route(const geo::Roads& roads, http::Ctx&) {
  http::Reply r;
  r.kept = roads.mapdata;
  return r;
}

http::Reply api_document_route(http::Ctx&) { return http::Reply{.status = 200, .body = std::string(api_document())}; }

}  // namespace cv::app
