// Simulation steps against a real store file: moves reported, legs whose
// driver has autodrive off (or no row) kept and unmoved, the arrival reported
// and its leg removed, the one call to the step's listener when cars moved;
// a leg replaced or cleared during the step left as it is; and a second
// simulation on the same store (another process taking over) going on from
// where the first left each leg.
#include "sim/sim.h"

#include "geo/routing.h"
#include "store/store.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <unistd.h>

namespace cv::sim {
namespace {

namespace fs = std::filesystem;

struct Placed {
  geo::Point pos;
  std::optional<double> heading;
};

class SimTick : public ::testing::Test {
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
  void SetUp() override {
    store_->q("DELETE FROM drivers");
    store_->q("DELETE FROM sim_legs");
    trip_ = store_->q("INSERT INTO trips(status) VALUES ('ACCEPTED')").last_id;
  }
  // A simulation on the store whose moves land in placed_ (and, when set,
  // call during_write for each car placed, inside the step's transaction).
  std::unique_ptr<Sim> sim() {
    return std::make_unique<Sim>(
        *store_, 13.9,
        StepReports{[this](const std::vector<CarPlace>& cars) {
                      for (const CarPlace& c : cars) {
                        placed_[c.driver] = {c.pos, c.heading};
                        if (during_write_) during_write_(c.driver);
                      }
                    },
                    [this](std::int64_t trip) { arrivals_.push_back(trip); }, [this] { ++moved_calls_; }});
  }
  void driver(std::int64_t id, bool autodrive) {
    store_->q("INSERT INTO drivers(user_id, lat, lon, autodrive) VALUES (?, 0, 0, ?)", {id, autodrive ? 1 : 0});
  }

  static fs::path dir_;
  static std::unique_ptr<Store> store_;
  std::int64_t trip_ = 0;
  std::map<std::int64_t, Placed> placed_;
  std::vector<std::int64_t> arrivals_;
  int moved_calls_ = 0;
  std::function<void(std::int64_t)> during_write_;
  const geo::Point a_{39.17, -77.19}, b_{39.18, -77.19};
};
fs::path SimTick::dir_;
std::unique_ptr<Store> SimTick::store_;

TEST_F(SimTick, MovesSkipsAndArrives) {
  const int n = 3;  // legs with autodrive on
  for (int i = 0; i < n + 2; ++i) driver(i + 1, i < n);
  auto s = sim();
  for (int i = 0; i < n + 2; ++i) s->set_leg(i + 1, {a_, b_}, trip_, "trip");
  s->set_leg(1, {b_}, trip_, "pickup");       // a one-point leg: arrives now
  s->set_leg(999999, {a_, b_}, trip_, "trip");  // no drivers row: skipped, kept
  s->tick();

  ASSERT_TRUE(placed_.count(2));
  EXPECT_EQ(placed_[2].pos.lon, -77.19);
  EXPECT_GT(placed_[2].pos.lat, 39.17);
  EXPECT_EQ(placed_[2].heading, 0.0);
  EXPECT_EQ(s->leg_of(2)->off, 6.95);
  EXPECT_EQ(placed_.size(), static_cast<std::size_t>(n));  // the moved cars and the arrival, nothing else
  // autodrive off: kept, not moved
  EXPECT_FALSE(placed_.count(n + 1));
  ASSERT_TRUE(s->leg_of(n + 1));
  EXPECT_EQ(s->leg_of(n + 1)->off, 0.0);
  EXPECT_TRUE(s->leg_of(999999));
  // the arrival: on the point with its heading kept, the pickup reported once, leg gone
  EXPECT_EQ(placed_[1].pos.lat, b_.lat);
  EXPECT_EQ(placed_[1].heading, std::nullopt);
  EXPECT_EQ(arrivals_, std::vector<std::int64_t>{trip_});
  EXPECT_FALSE(s->leg_of(1));
  EXPECT_EQ(moved_calls_, 1);
  // A step that moves no car does not call.
  store_->q("UPDATE drivers SET autodrive=0");
  s->tick();
  EXPECT_EQ(moved_calls_, 1);
}

// Driver 2's leg changes after the step read it, before the legs are
// written (here while driver 1's move is reported, in the same
// transaction): the new leg stays as set, or the leg stays cleared. The old
// leg's move counts as made before the change.
TEST_F(SimTick, LegChangedDuringTheStepIsLeftAlone) {
  struct Case {
    const char* name;
    std::vector<geo::Point> first;  // driver 2's leg as the step reads it
    bool replace;                   // replaced (else cleared) meanwhile
  } cases[] = {
      {"moving leg replaced", {{39.17, -77.19}, {39.18, -77.19}}, true},
      {"moving leg cleared", {{39.17, -77.19}, {39.18, -77.19}}, false},
      {"ending leg replaced", {{39.18, -77.19}}, true},
      {"ending leg cleared", {{39.18, -77.19}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    placed_.clear();
    arrivals_.clear();
    driver(1, true);
    driver(2, true);
    auto s = sim();
    s->set_leg(1, {a_, b_}, trip_, "trip");
    s->set_leg(2, c.first, trip_, "pickup");
    during_write_ = [&](std::int64_t placed) {
      if (placed != 1) return;
      if (c.replace)
        s->set_leg(2, {b_, a_}, trip_, "trip");
      else
        s->clear(2);
    };
    s->tick();
    during_write_ = nullptr;
    EXPECT_TRUE(placed_.count(1));
    auto now = s->leg_of(2);
    ASSERT_EQ(static_cast<bool>(now), c.replace);
    if (now) {
      EXPECT_EQ(now->phase, "trip");
      EXPECT_EQ(now->seg, 0u);
      EXPECT_EQ(now->off, 0.0);
    }
  }
}

// Two simulations on one store take turns, as a process that takes the lead
// over does: each step goes on from the stored place, whichever made the last.
TEST_F(SimTick, AnotherSimulationGoesOnFromTheStoredLeg) {
  driver(1, true);
  auto first = sim();
  auto second = sim();
  first->set_leg(1, {a_, b_, {39.19, -77.19}}, trip_, "trip");
  double off = 0;  // where the car should be, summed as the steps sum it
  for (Sim* s : {first.get(), first.get(), second.get(), first.get(), second.get()}) {
    s->tick();  // a simulation's own route kept, its place read again
    off += 6.95;
    ASSERT_EQ(first->leg_of(1)->off, off);
    ASSERT_EQ(placed_[1].pos.lat, a_.lat + (b_.lat - a_.lat) * (off / geo::hav(a_, b_)));
  }
}

}  // namespace
}  // namespace cv::sim
