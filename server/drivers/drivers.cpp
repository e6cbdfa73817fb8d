// Placeholder until driver operations land: every driver route answers 404.
#include "drivers/drivers.h"

namespace cv::drivers {

std::optional<Row> driver_row(std::int64_t driver_id) {
  return store().one("SELECT * FROM drivers WHERE user_id=?", {driver_id});
}
http::Reply positions_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
http::Reply earnings_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
http::Reply online_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
http::Reply position_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
http::Reply autodrive_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
http::Reply subscription_route(http::Ctx&) { http::fail(404, "NOT_FOUND"); }

}  // namespace cv::drivers
