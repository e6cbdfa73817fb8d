// The simulation's leader among real server processes on one PostgreSQL:
// exactly one steps the cars (its metric corvantis_sim_leader 1, the
// other's 0, its line on standard error). Killed (SIGKILL) while writes
// arrive, the leader hands over: the other process leads and steps the cars
// within a bounded poll of 3 s, every acknowledged write is there, and every
// trip still reaches its end.
#include "cluster/cluster_fixture.h"
#include "support/trips_support.h"

#include "sim/sim.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {
namespace {

using namespace mobility;

// The long pickup legs of the town: ~20 steps at 200 m a step.
constexpr double FAR_LAT = 39.1605, FAR_LON = -77.2090;
constexpr double PICK_LAT = 39.1850, PICK_LON = -77.1795;
constexpr int CARS = 4;

class ClusterLeader : public Cluster {
 protected:
  void SetUp() override { start(2, {{"CORVANTIS_SIM_SPEED", "400"}}); }

  // What process i's metric says (0 or 1); -1 when it does not answer.
  int gauge(int i) {
    try {
      const std::string page = metrics(i);
      const std::string name = "\ncorvantis_sim_leader ";
      const auto at = page.find(name);
      return at == std::string::npos ? -1 : page[at + name.size()] - '0';
    } catch (const std::exception&) {
      return -1;
    }
  }
  // The process that leads when exactly one says so; -1 otherwise.
  int leader() {
    int found = -1, leading = 0;
    for (int i = 0; i < 2; ++i)
      if (gauge(i) == 1) {
        found = i;
        ++leading;
      }
    return leading == 1 ? found : -1;
  }
  std::pair<double, double> pos(Db& db, const Account& d) {
    const auto id = std::to_string(d.id);
    return {db.num("SELECT lat FROM drivers WHERE user_id=" + id), db.num("SELECT lon FROM drivers WHERE user_id=" + id)};
  }
};

// Messages from a rider to a driver through HAProxy, one after the other,
// on a thread of their own until stopped; a message answered 201 is
// acknowledged. Refusals and lost connections while a process dies are
// allowed: only what was acknowledged must be stored.
class MessageWriter {
 public:
  MessageWriter(int port, std::string token, std::int64_t to)
      : door_(port, false), thread_([this, token = std::move(token), to](std::stop_token stop) {
          for (int n = 0; !stop.stop_requested(); ++n) {
            const std::string body = "while the lead changes " + std::to_string(n);
            try {
              const Response r =
                  door_.post("/api/messages", bj::value(bj::object{{"to", to}, {"body", body}}), token);
              std::lock_guard<std::mutex> hold(mu_);
              if (r.status == 201) acknowledged_.push_back(body);
            } catch (const std::exception&) {  // the connection went with the process
            }
          }
        }) {}
  std::vector<std::string> stop() {
    thread_.request_stop();
    thread_.join();
    std::lock_guard<std::mutex> hold(mu_);
    return acknowledged_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mu_);
    return acknowledged_.size();
  }

 private:
  PortClient door_;  // its own: one thread's requests
  std::mutex mu_;
  std::vector<std::string> acknowledged_;
  std::jthread thread_;
};

TEST_F(ClusterLeader, KilledLeaderHandsOverUnderLoad) {
  int first = -1;
  ASSERT_TRUE(eventually([&] { return (first = leader()) >= 0; })) << "no single leader";
  const int other = 1 - first;
  EXPECT_NE(process(first).stderr_text().find(sim::LEADER_NOW), std::string::npos);
  EXPECT_EQ(process(other).stderr_text().find(sim::LEADER_NOW), std::string::npos);

  // Cars with autodrive on a long way from their pickups, their trips
  // accepted through HAProxy.
  const std::string admin = haproxy().admin_token();
  std::vector<Account> riders, drivers;
  std::vector<std::int64_t> trips;
  for (int i = 0; i < CARS; ++i) {
    const std::string tag = std::to_string(i);
    riders.push_back(account(haproxy(), "rider", "r" + tag + "@leader.test"));
    drivers.push_back(online_driver(haproxy(), admin, "d" + tag + "@leader.test", FAR_LAT, FAR_LON));
    ASSERT_EQ(haproxy().post("/api/driver/autodrive", bj::value(bj::object{{"on", true}}), drivers[i].token).status,
              200);
    const Response t = request_trip(haproxy(), riders[i].token, PICK_LAT, PICK_LON, D_LAT, D_LON);
    ASSERT_EQ(t.status, 201) << t.body;
    trips.push_back(t.json().at("id").as_int64());
    ASSERT_EQ(act(haproxy(), trips[i], "accept", drivers[i].token).status, 200);
  }
  auto db = this->db();
  ASSERT_TRUE(eventually([&] { return pos(*db, drivers[0]) != std::make_pair(FAR_LAT, FAR_LON); }));

  // Writes go on while the leader is killed.
  MessageWriter writer(haproxy_port(), riders[0].token, drivers[0].id);
  ASSERT_TRUE(eventually([&] { return writer.count() >= 5; }));
  kill(first);
  const auto where = pos(*db, drivers[0]);
  ASSERT_TRUE(eventually([&] { return leader() == other; }, 3000)) << "the other process did not take the lead";
  ASSERT_TRUE(eventually([&] { return pos(*db, drivers[0]) != where; }, 3000)) << "no car moved after the kill";
  EXPECT_NE(process(other).stderr_text().find(sim::LEADER_NOW), std::string::npos);
  ASSERT_TRUE(eventually([&] { return writer.count() >= 10; }));
  const std::vector<std::string> acknowledged = writer.stop();

  // Every acknowledged message is stored.
  std::vector<std::string> stored;
  for (const auto& row : db->rows("SELECT body FROM messages")) stored.push_back(row[0].value_or(""));
  for (const std::string& body : acknowledged)
    EXPECT_NE(std::find(stored.begin(), stored.end(), body), stored.end()) << body << " was acknowledged";

  // Every trip reaches its end under the new leader.
  for (int i = 0; i < CARS; ++i) {
    SCOPED_TRACE("trip " + std::to_string(i));
    const auto status = [&] {
      return haproxy().get("/api/trip/" + std::to_string(trips[i]), riders[i].token).json().at("status");
    };
    ASSERT_TRUE(eventually([&] { return status() == "ARRIVED"; }, 60000));
    EXPECT_EQ(pos(*db, drivers[i]), std::make_pair(PICK_LAT, PICK_LON));
    ASSERT_EQ(act(haproxy(), trips[i], "start", drivers[i].token).status, 200);
    ASSERT_TRUE(eventually([&] { return pos(*db, drivers[i]) == std::make_pair(D_LAT, D_LON); }, 60000));
    const Response done = act(haproxy(), trips[i], "complete", drivers[i].token);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json().at("status"), "COMPLETED");
  }
}

}  // namespace
}  // namespace cv::test
