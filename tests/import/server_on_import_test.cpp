// The real server on a data set that corvantis-import made: the map, the
// centre with the new drivers and the demonstration restaurants, dispatch
// and routes all follow CORVANTIS_ROADS; a bad setting stops start-up.
#include "support/trips_support.h"
#include "import/import_support.h"

#include <cmath>
#include <filesystem>

namespace cv::test::import {
namespace {

using namespace cv::test::mobility;

TEST(ImportServer, VillageDataSetDrivesMapCentreSeedDispatchAndRoutes) {
  TempDir dir;
  ProgramRun made = run_import({village_osm(), "-o", dir / "village.json"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ServerOptions o;
  o.env["CORVANTIS_ROADS"] = dir / "village.json";
  TestServer s(o);

  // The map is the file, byte for byte: both come from the same writer.
  Response map = s.get("/api/mapdata");
  ASSERT_EQ(map.status, 200);
  EXPECT_EQ(map.body, read_file(dir / "village.json"));

  // The centre of the bounds [9.995, 19.995, 10.003, 20.006].
  const double c_lat = 9.999, c_lon = 20.0005;
  Account rider = account(s, "rider", "rider@village.test");
  auto restaurants = s.get("/api/food/restaurants", rider.token).json().at("restaurants").as_array();
  ASSERT_EQ(restaurants.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(restaurants[static_cast<std::size_t>(i)].at("lat").as_double(), c_lat + (i - 1) * 0.004, 1e-9);
    EXPECT_NEAR(restaurants[static_cast<std::size_t>(i)].at("lon").as_double(), c_lon + (i - 1) * 0.005, 1e-9);
  }

  // A new driver stands at the centre and gets the trip.
  std::string admin = s.admin_token();
  Account driver = account(s, "driver", "driver@village.test");
  subscribe(s, admin, driver.id);
  go_online(s, driver.token);
  Response req = request_trip(s, rider.token, 10.0, 20.0, 10.001, 20.006);
  ASSERT_EQ(req.status, 201) << req.body;
  auto trip = req.json();
  EXPECT_EQ(trip.at("status"), "OFFERED");
  EXPECT_EQ(trip.at("driver_id"), driver.id);
  EXPECT_EQ(trip.at("driver_position").at("lat"), c_lat);
  EXPECT_EQ(trip.at("driver_position").at("lon"), c_lon);

  // The trip's distance is the village's shortest road: Main Street twice, then Long Road.
  std::int64_t id = trip.at("id").as_int64();
  ASSERT_EQ(act(s, id, "accept", driver.token).status, 200);
  ASSERT_EQ(act(s, id, "arrived", driver.token).status, 200);
  Response started = act(s, id, "start", driver.token);
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_NEAR(started.json().at("dist_m").as_double(), 109.5 + 109.5 + 451.9, 1e-9);
}

TEST(ImportServer, UnusableRoadsSettingStopsStartUp) {
  TempDir dir;
  write_file(dir / "broken.json", "{\"nodes\": [[1, 2]], \"edges\": [");
  write_file(dir / "no_edges.json", "{\"bounds\": [1, 2, 3, 4], \"nodes\": [[1, 2]]}");
  const struct {
    std::string value;
    std::string says;
  } cases[] = {
      {"", "CORVANTIS_ROADS is empty"},
      {dir / "missing.json", "cannot load road data " + dir / "missing.json" + ": file missing or unreadable"},
      {dir / "broken.json", "cannot load road data " + dir / "broken.json" + ": not valid JSON"},
      {dir / "no_edges.json", "cannot load road data " + dir / "no_edges.json" + ": no \"edges\" array"},
  };
  for (const auto& c : cases) {
    RunResult r = run_to_exit({{"CORVANTIS_DB", dir / "x.db"}, {"CORVANTIS_PORT", "1"}, {"CORVANTIS_ROADS", c.value}});
    EXPECT_EQ(r.exit_code, 1) << c.says;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("start-up failed: " + c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.db"));  // the road data come before the store
  }
}

}  // namespace
}  // namespace cv::test::import
