// Dispatch by road on a small map where the straight line misleads: a river
// between the pickup and the car nearest as the crow flies, with the bridge
// far upstream, and a car on a road that joins no other.
#include "support/route_server.h"
#include "support/trips_support.h"

#include <filesystem>
#include <fstream>

namespace cv::test::mobility {
namespace {

// Nodes: 0 the pickup; 1 across the river (330 m east, 4.8 km by road over
// the bridge 3-4); 2 on the pickup's bank (660 m west, 660 m by road); 5 on a
// road of its own (110 m east, no road to the pickup).
constexpr double LAT = 10.0, LON = 10.0;
const char* RIVER_MAP = R"({"source": "river fixture", "license": "test",
  "bounds": [9.99, 9.99, 10.03, 10.01],
  "nodes": [[10.0, 10.0], [10.0, 10.003], [10.0, 9.994], [10.02, 10.0], [10.02, 10.003], [10.0, 10.001], [10.0, 10.0015]],
  "edges": [[0, 2, "West Road", "residential", 660.0], [0, 3, "Bank Road", "residential", 2224.0],
            [3, 4, "Bridge", "primary", 330.0], [4, 1, "Far Bank", "residential", 2224.0],
            [5, 6, "Island Lane", "service", 55.0]],
  "street_names": []})";

struct Node {
  double lat, lon;
};
constexpr Node ACROSS{10.0, 10.003}, SAME_BANK{10.0, 9.994}, ISLAND{10.0, 10.001};

TEST(RoadDispatch, RanksByRoadWhereTheStraightLineMisleads) {
  const std::string dir = make_temp_dir();
  const std::string map = dir + "/river.json";
  std::ofstream(map) << RIVER_MAP;
  struct Case {
    const char* drivers;  // which are online: a across, b same bank, c island, t a twin of b with a higher id
    char straight, road;
  } cases[] = {
      {"abc", 'c', 'b'},   // the island's car is nearest in a straight line but no road reaches the pickup
      {"ac", 'c', 'a'},    // the long way round the bridge still beats no way at all
      {"c", 'c', 'c'},     // only unreachable cars: the straight line decides
      {"abt", 'a', 'b'},   // two cars on the same node: the lower id
  };
  for (const char* mode : {"straight", "road"}) {
    ServerOptions opts;
    opts.env = {{"CORVANTIS_ROADS", map}, {"CORVANTIS_DISPATCH", mode}};
    RouteServer s(opts);
    const std::string admin = s.admin_token();
    Account r = account(s, "rider", "r@x.com");
    std::map<char, Account> d{{'a', online_driver(s, admin, "a@x.com", ACROSS.lat, ACROSS.lon)},
                              {'b', online_driver(s, admin, "b@x.com", SAME_BANK.lat, SAME_BANK.lon)},
                              {'c', online_driver(s, admin, "c@x.com", ISLAND.lat, ISLAND.lon)},
                              {'t', online_driver(s, admin, "t@x.com", SAME_BANK.lat, SAME_BANK.lon)}};
    for (const Case& c : cases) {
      for (auto& [name, acc] : d) go_online(s, acc.token, std::string(c.drivers).find(name) != std::string::npos);
      auto v = request_trip(s, r.token, LAT, LON, 10.02, 10.0).json();
      const char want = std::string(mode) == "road" ? c.road : c.straight;
      EXPECT_EQ(v.at("driver_id"), d.at(want).id) << mode << " with " << c.drivers;
      ASSERT_EQ(act(s, v.at("id").as_int64(), "cancel", r.token).status, 200);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cv::test::mobility
