// The positions feed never serves an older state than the store, including
// writes made by another process on the same database file.
#include "support/trips_support.h"

namespace cv::test::mobility {
namespace {

TEST(PositionsFeed, SeesWritesOfAnotherProcess) {
  TestServer a;
  std::string admin = a.admin_token();
  Account d = online_driver(a, admin, "feed@x", 39.17, -77.19);
  auto first = a.get("/api/positions", admin).json().at("positions").as_array();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].at("lat").as_double(), 39.17);

  ServerOptions o;
  o.use_existing_db = true;
  o.db_path = a.db_path();
  TestServer b(o);
  report_position(b, d.token, 39.18, -77.2);  // through the other server
  auto after = a.get("/api/positions", admin).json().at("positions").as_array();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].at("lat").as_double(), 39.18);
  EXPECT_EQ(after[0].at("lon").as_double(), -77.2);
}

}  // namespace
}  // namespace cv::test::mobility
