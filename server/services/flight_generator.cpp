/*
 * Derives a 32-bit seed from the route and date through SHA-256 and turns it into four
 * demonstration flights. Each flight uses the seed plus a fixed step times its index. Every field,
 * from airline position, departure and duration to number and price, is a remainder of that one
 * value, so the same inputs always give the same list.
 */
#include "services/flight_generator.h"

#include "platform/platform.h"

#include <boost/json.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace cv::services {
namespace {

constexpr std::int64_t FLIGHTS = 4;
constexpr std::int64_t SEED_STEP = 7919;

std::string clock_text(std::int64_t hour, std::int64_t minute) {
  // Two two-digit fields and a colon take five bytes plus the terminator; callers pass an hour
  // below 24 and a minute below 60.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hour), static_cast<int>(minute));
  return buf;
}

}  // namespace

std::uint32_t flight_seed(std::string_view from, std::string_view to, std::string_view date) {
  std::string joined;
  joined.reserve(from.size() + to.size() + date.size());
  // The parts are joined without a separator, so only the joined text decides the seed.
  joined.append(from).append(to).append(date);
  std::string digest = platform::sha256(joined);
  // Going through unsigned char keeps bytes of 0x80 and above from sign-extending before the
  // shifts.
  auto b = [&](int k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(digest[k])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

boost::json::array demo_flights(std::string_view from, std::string_view to, std::string_view date,
                                const boost::json::array& airlines) {
  return demo_flights_from_seed(flight_seed(from, to, date), from, to, date, airlines);
}

boost::json::array demo_flights_from_seed(std::uint32_t seed, std::string_view from, std::string_view to,
                                          std::string_view date, const boost::json::array& airlines) {
  if (airlines.empty()) throw std::runtime_error("the airline list is empty");
  const auto n = static_cast<std::int64_t>(airlines.size());
  boost::json::array flights;
  for (std::int64_t i = 0; i < FLIGHTS; ++i) {
    // 64-bit arithmetic: seed + 7919 * i never wraps.
    const std::int64_t s = seed + SEED_STEP * i;
    // s is never negative, so the remainder is a valid position. With 79 airlines each step of
    // 7919 moves the pick 19 places, so seed 1097497708 picks positions 4, 23, 42 and 61.
    const auto& row = airlines[static_cast<std::size_t>(s % n)];
    if (!row.is_array() || row.get_array().size() < 2 || !row.get_array()[0].is_string())
      throw std::runtime_error("airline row " + std::to_string(s % n) + " is not [designator, name, ...]");
    const std::string code(row.get_array()[0].get_string());
    const std::int64_t hour = 6 + s % 14;
    const std::int64_t minute = (s / 7) % 60;
    const std::int64_t duration = 60 + s % 300;
    // Arrival is counted in minutes after midnight, at most 19*60 + 59 + 359 = 1558, which is
    // under two days. The modulo below folds it into the next day, so 1558 becomes 01:58.
    const std::int64_t arrival = 60 * hour + minute + duration;
    const std::int64_t number = 100 + s % 8800;
    const std::int64_t price = 8900 + s % 42000;

    std::string key = "DEMO-" + code + std::to_string(number) + "-";
    key.append(from).append("-").append(to).append("-").append(date);
    boost::json::object f;
    f["flight_key"] = key;
    f["airline_code"] = code;
    f["airline"] = row.get_array()[1];
    f["from"] = boost::json::string(from);
    f["to"] = boost::json::string(to);
    f["date"] = boost::json::string(date);
    f["depart"] = clock_text(hour, minute);
    f["arrive"] = clock_text((arrival / 60) % 24, arrival % 60);
    f["duration_min"] = duration;
    f["price_cents"] = price;
    f["demo"] = true;
    f["notice"] = FLIGHT_NOTICE;
    flights.emplace_back(std::move(f));
  }
  return flights;
}

}  // namespace cv::services
