// One simulation step against a real store file: moves written, legs whose
// driver has autodrive off (or no row) kept and unmoved, the arrival's status
// change and removal, and the one call to the step's listener when cars
// moved; with few legs (a read per leg) and with many (one pass over the
// drivers' flags), which must agree.
#include "sim/sim.h"

#include "geo/routing.h"
#include "store/store.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
  Sim sim(*store_, 13.9, [&] { ++moved_calls; });
  geo::Point a{39.17, -77.19}, b{39.18, -77.19};
  for (int i = 0; i < n + 2; ++i) sim.set_leg(base + i, {a, b}, trip, "trip");
  sim.set_leg(base + 0, {b}, trip, "pickup");  // a one-point leg: arrives now
  sim.set_leg(999999, {a, b}, trip, "trip");   // no drivers row: skipped, kept
  sim.tick();

  auto row = *store_->one("SELECT lat, lon, heading FROM drivers WHERE user_id=?", {base + 1});
  EXPECT_EQ(row.at("lon").as_double(), -77.19);
  EXPECT_GT(row.at("lat").as_double(), 39.17);
  EXPECT_EQ(row.at("heading").as_double(), 0.0);
  EXPECT_EQ(sim.leg_of(base + 1)->off, 6.95);
  // autodrive off: kept, not moved
  auto off = *store_->one("SELECT lat FROM drivers WHERE user_id=?", {base + n});
  EXPECT_EQ(off.at("lat").as_double(), 0.0);
  ASSERT_TRUE(sim.leg_of(base + n));
  EXPECT_EQ(sim.leg_of(base + n)->off, 0.0);
  EXPECT_TRUE(sim.leg_of(999999));
  // the arrival: on the point, trip ARRIVED, leg gone
  auto arrived = *store_->one("SELECT lat, lon FROM drivers WHERE user_id=?", {base});
  EXPECT_EQ(arrived.at("lat").as_double(), b.lat);
  EXPECT_EQ(store_->one("SELECT status FROM trips WHERE id=?", {trip})->at("status"), "ARRIVED");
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
