// The deterministic demonstration flight generator: the same departure code,
// arrival code and date always give the same four flights.
#pragma once

#include <boost/json/array.hpp>

#include <cstdint>
#include <string_view>

namespace cv::services {

inline constexpr const char* FLIGHT_NOTICE =
    "DEMO schedule-shaped result. Not real inventory. No live airline reservation system is connected in v0.";

// The first four bytes of SHA-256(from + to + date) as a big-endian number.
std::uint32_t flight_seed(std::string_view from, std::string_view to, std::string_view date);

// The four flights for upper-cased codes and the date as searched; airlines
// is the "airlines" array of airlines.json ([designator, name, ...] rows,
// picked by position). Throws when the list is empty or a picked row is not
// [text, name, ...].
boost::json::array demo_flights(std::string_view from, std::string_view to, std::string_view date,
                                const boost::json::array& airlines);
// The same from a given seed.
boost::json::array demo_flights_from_seed(std::uint32_t seed, std::string_view from, std::string_view to,
                                          std::string_view date, const boost::json::array& airlines);

}  // namespace cv::services
