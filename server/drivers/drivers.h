// Driver operations: online/offline behind the subscription gate, position
// reports, the autodrive switch, the positions feed, earnings, subscriptions.
#pragma once

#include "http/route_io.h"
#include "store/store.h"

#include <cstdint>
#include <optional>

namespace cv::drivers {

// The driver's drivers row, or nothing.
std::optional<Row> driver_row(std::int64_t driver_id);

http::Reply positions_route(http::Ctx& c);     // GET /api/positions
http::Reply earnings_route(http::Ctx& c);      // GET /api/driver/earnings
http::Reply online_route(http::Ctx& c);        // POST /api/driver/online
http::Reply position_route(http::Ctx& c);      // POST /api/driver/position
http::Reply autodrive_route(http::Ctx& c);     // POST /api/driver/autodrive
http::Reply subscription_route(http::Ctx& c);  // POST /api/admin/subscription

}  // namespace cv::drivers
