// Small helpers shared by the trip files: reading row values the way the
// routes need them.
#pragma once

#include "store/row_values.h"
#include "store/store.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace cv::trips {

inline constexpr const char* BUSY_SQL =
    "SELECT driver_id FROM trips WHERE status IN ('OFFERED', 'ACCEPTED', 'ARRIVED', 'IN_TRIP') "
    "AND driver_id IS NOT NULL";

// Whether the row's id column holds exactly this id (null never does).
bool is_id(const boost::json::value& v, std::int64_t id);
// The row's text column, or "" for anything else.
std::string_view text(const Row& row, std::string_view column);

// The trip row, or nothing.
std::optional<Row> trip_row(Store& store, std::int64_t id);
// The trip row locked until the transaction open now ends (Store::one_locked),
// for a step that tests it and then writes it; or nothing.
std::optional<Row> locked_trip_row(Store& store, std::int64_t id);

// The declined list: "" / null / text that is not a JSON array read as [].
std::vector<std::int64_t> declined_list(const boost::json::value& declined);

}  // namespace cv::trips
