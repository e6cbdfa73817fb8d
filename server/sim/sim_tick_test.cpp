// One simulation step against a real store file: moves reported, legs whose
// driver has autodrive off (or no row) kept and unmoved, the arrival reported
// and its leg removed, and the one call to the step's listener when cars
// moved; with few legs (a read per leg) and with many (one pass over the
// drivers' flags), which must agree.
#include "sim/sim.h"

#include "geo/routing.h"
#include "store/store.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <unistd.h>

namespace cv::sim {
namespace {

namespace fs = std::filesystem;

class SimTick : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    std::string leaf = "corvantis-sim-tick-";
    leaf += std::to_string(::getpid());
    dir_ = fs::temp_directory_path() / leaf;
    fs::create_directories(dir_);
    store_ = std::make_unique<Store>((dir_ / "t.db").string());
  }
  static void TearDownTestSuite() {
    store_.reset();
    fs::remove_all(dir_);
  }
  static fs::path dir_;
  static std::unique_ptr<Store> store_;
};
fs::path SimTick::dir_;
std::unique_ptr<Store> SimTick::store_;

TEST_P(SimTick, MovesSkipsAndArrives) {
  const int n = GetParam();  // legs with autodrive on
  const std::int64_t base = n * 1000;
  store_->q("DELETE FROM drivers");
  for (int i = 0; i < n + 2; ++i)
    store_->q("INSERT INTO drivers(user_id, lat, lon, autodrive) VALUES (?, 0, 0, ?)", {base + i, i < n ? 1 : 0});
  auto trip = store_->q("INSERT INTO trips(status) VALUES ('ACCEPTED')").last_id;
  int moved_calls = 0;
  struct Placed {
    geo::Point pos;
    std::optional<double> heading;
  };
  std::map<std::int64_t, Placed> placed;
  std::vector<std::int64_t> arrivals;
  Sim sim(*store_, 13.9,
          {[&](std::int64_t driver, geo::Point pos, std::optional<double> heading) {
             placed[driver] = {pos, heading};
           },
           [&](std::int64_t trip) { arrivals.push_back(trip); }, [&] { ++moved_calls; }});
  geo::Point a{39.17, -77.19}, b{39.18, -77.19};
  for (int i = 0; i < n + 2; ++i) sim.set_leg(base + i, {a, b}, trip, "trip");
  sim.set_leg(base + 0, {b}, trip, "pickup");  // a one-point leg: arrives now
  sim.set_leg(999999, {a, b}, trip, "trip");   // no drivers row: skipped, kept
  sim.tick();

  ASSERT_TRUE(placed.count(base + 1));
  EXPECT_EQ(placed[base + 1].pos.lon, -77.19);
  EXPECT_GT(placed[base + 1].pos.lat, 39.17);
  EXPECT_EQ(placed[base + 1].heading, 0.0);
  EXPECT_EQ(sim.leg_of(base + 1)->off, 6.95);
  EXPECT_EQ(placed.size(), static_cast<std::size_t>(n));  // the moved cars and the arrival, nothing else
  // autodrive off: kept, not moved
  EXPECT_FALSE(placed.count(base + n));
  ASSERT_TRUE(sim.leg_of(base + n));
  EXPECT_EQ(sim.leg_of(base + n)->off, 0.0);
  EXPECT_TRUE(sim.leg_of(999999));
  // the arrival: on the point with its heading kept, the pickup reported once, leg gone
  EXPECT_EQ(placed[base].pos.lat, b.lat);
  EXPECT_EQ(placed[base].heading, std::nullopt);
  EXPECT_EQ(arrivals, std::vector<std::int64_t>{trip});
  EXPECT_FALSE(sim.leg_of(base));
  EXPECT_EQ(moved_calls, 1);
  // A step that moves no car does not call.
  store_->q("UPDATE drivers SET autodrive=0");
  sim.tick();
  EXPECT_EQ(moved_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(ReadPerLegAndBulk, SimTick, ::testing::Values(3, 80));

}  // namespace
}  // namespace cv::sim
