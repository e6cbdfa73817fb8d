/*
 * Pins the seed derivation and the generator's arithmetic to fixed expected flights, using an
 * airline list whose codes show which position was picked. Also checks that a seed near the 32-bit
 * top does not wrap and that malformed airline lists are refused.
 */
#include "services/flight_generator.h"

#include "json/json_write.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace cv::services {
namespace {

// 79 airlines named by their position: "P0" ... "P78".
boost::json::array numbered_airlines(std::size_t n = 79) {
  boost::json::array a;
  for (std::size_t i = 0; i < n; ++i) {
    std::string code("P"), name("Airline ");
    code += std::to_string(i);
    name += std::to_string(i);
    // The third member is never read by the generator, which takes only the designator and the
    // name from a row.
    a.push_back(boost::json::array{code, name, "XX"});
  }
  return a;
}

TEST(FlightGenerator, SeedIsTheDigestsFirstFourBytesBigEndian) {
  EXPECT_EQ(flight_seed("IAD", "LAX", "2026-11-20"), 0x416a7c6cu);
  EXPECT_EQ(flight_seed("IAD", "LAX", "2026-11-20"), 1097497708u);
  // SHA-256 of the empty text begins e3b0c442.
  EXPECT_EQ(flight_seed("", "", ""), 0xe3b0c442u);
}

TEST(FlightGenerator, WorkedExamplePicksAirlinesByPosition) {
  auto flights = demo_flights("IAD", "LAX", "2026-11-20", numbered_airlines());
  ASSERT_EQ(flights.size(), 4u);
  // Seed 1097497708 gives the first flight position 1097497708 % 79 = 4, hour 6 + 6 = 12, minute
  // 156785386 % 60 = 46, duration 60 + 208 = 268, number 100 + 5708 = 5808 and price 8900 + 37708
  // = 46608. Each later flight adds 7919 to the seed.
  struct Row {
    const char* key;
    const char* depart;
    const char* arrive;
    int minutes, cents;
  } rows[] = {
      {"DEMO-P45808-IAD-LAX-2026-11-20", "12:46", "17:14", 268, 46608},
      {"DEMO-P234927-IAD-LAX-2026-11-20", "07:38", "09:05", 87, 12527},
      {"DEMO-P424046-IAD-LAX-2026-11-20", "16:29", "19:55", 206, 20446},
      {"DEMO-P613165-IAD-LAX-2026-11-20", "11:20", "16:45", 325, 28365},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& f = flights[i];
    EXPECT_EQ(f.at("flight_key"), rows[i].key);
    EXPECT_EQ(f.at("depart"), rows[i].depart);
    EXPECT_EQ(f.at("arrive"), rows[i].arrive);
    EXPECT_EQ(f.at("duration_min"), rows[i].minutes);
    EXPECT_EQ(f.at("price_cents"), rows[i].cents);
  }
  // The full dump fixes the member order and the notice text exactly as the answer writes them.
  EXPECT_EQ(json::dump(flights[0]),
            R"({"flight_key": "DEMO-P45808-IAD-LAX-2026-11-20", "airline_code": "P4", "airline": "Airline 4", )"
            R"("from": "IAD", "to": "LAX", "date": "2026-11-20", "depart": "12:46", "arrive": "17:14", )"
            R"("duration_min": 268, "price_cents": 46608, "demo": true, "notice": "DEMO schedule-shaped result. )"
            R"(Not real inventory. No live airline reservation system is connected in v0."})");
}

TEST(FlightGenerator, ArithmeticDoesNotWrapAtThirtyTwoBits) {
  // 4294967295 + 3 * 7919 = 4294991052; wrapped at 32 bits it would be 23756 (P56, flight 6256).
  auto flights = demo_flights_from_seed(4294967295u, "AAA", "BBB", "", numbered_airlines());
  const auto& f = flights[3];
  // Flight 3 uses s = 4294991052, which gives position 27, number 100 + 1452, hour 6 + 2 and
  // minute 613570150 % 60 = 10.
  EXPECT_EQ(f.at("flight_key"), "DEMO-P271552-AAA-BBB-");
  EXPECT_EQ(f.at("depart"), "08:10");
  EXPECT_EQ(f.at("arrive"), "13:22");
  EXPECT_EQ(f.at("duration_min"), 312);
  EXPECT_EQ(f.at("price_cents"), 37952);
}

TEST(FlightGenerator, BadAirlineListsAreRefused) {
  EXPECT_THROW(demo_flights("IAD", "LAX", "", boost::json::array{}), std::exception);
  // A row whose designator is not text is refused, and so is a row that has no name.
  EXPECT_THROW(demo_flights("IAD", "LAX", "", boost::json::array{boost::json::array{1, "x"}}), std::exception);
  EXPECT_THROW(demo_flights("IAD", "LAX", "", boost::json::array{boost::json::array{"ZZ"}}), std::exception);
  // The name is taken as it stands, whatever its type.
  auto f = demo_flights("IAD", "LAX", "", boost::json::array{boost::json::array{"ZZ", nullptr}});
  EXPECT_TRUE(f[0].at("airline").is_null());
}

}  // namespace
}  // namespace cv::services
