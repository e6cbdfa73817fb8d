// One platform through every door: what is written through one server
// process is seen at once through the other and through HAProxy in front of
// both (accounts and their tokens, the positions feed, the contact list,
// messages).
#include "cluster/cluster_fixture.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

namespace cv::test {
namespace {

namespace bj = boost::json;

std::int64_t id_of(Server& s, const std::string& token) {
  const Response me = s.get("/api/me", token);
  if (me.status != 200) throw std::runtime_error("/api/me: " + me.body);
  return me.json().at("id").as_int64();
}

// The entry of the driver in the positions feed, or null.
bj::value feed_entry(const Response& feed, std::int64_t driver) {
  const bj::value v = feed.json();
  for (const auto& e : v.at("positions").as_array())
    if (e.at("driver_id") == driver) return e;
  return nullptr;
}

bool lists_email(const Response& contacts, const std::string& email) {
  const bj::value v = contacts.json();
  for (const auto& c : v.at("contacts").as_array())
    if (c.at("email") == email.c_str()) return true;
  return false;
}

TEST_F(Cluster, EveryDoorSeesWhatAnotherWrote) {
  const std::string admin = haproxy().admin_token();
  struct Case {
    int write, read;  // doors: process 0, process 1, HAProxy
    double lat, lon;  // where the case's driver is put
  } cases[] = {{0, 1, 39.171, -77.191}, {1, 2, 39.172, -77.192}, {2, 0, 39.173, -77.193}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("written through " + door_name(c.write) + ", read through " + door_name(c.read));
    Server& w = door(c.write);
    Server& r = door(c.read);
    const std::string tag = std::to_string(++n);

    // Signed up through one door: the token works through the other.
    const std::string rider_email = "rider" + tag + "@cluster.test";
    const std::string rider = w.signup("rider", rider_email, "Rider " + tag);
    const Response me = r.get("/api/me", rider);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json().at("email"), rider_email.c_str());

    // A driver subscribed through one door, online and placed through the
    // other: the positions feed of the first has the car where it was put.
    const std::string driver = w.signup("driver", "driver" + tag + "@cluster.test", "Driver " + tag);
    const std::int64_t driver_id = id_of(r, driver);
    ASSERT_EQ(r.post("/api/admin/subscription", bj::value(bj::object{{"driver_id", driver_id}, {"active", true}}), admin).status,
              200);
    ASSERT_EQ(w.post("/api/driver/online", bj::value(bj::object{{"online", true}}), driver).status, 200);
    ASSERT_EQ(w.post("/api/driver/position", bj::value(bj::object{{"lat", c.lat}, {"lon", c.lon}}), driver).status, 200);
    const Response feed = r.get("/api/positions", rider);
    ASSERT_EQ(feed.status, 200) << feed.body;
    const bj::value car = feed_entry(feed, driver_id);
    ASSERT_FALSE(car.is_null()) << feed.body;
    EXPECT_EQ(car.at("lat").as_double(), c.lat);
    EXPECT_EQ(car.at("lon").as_double(), c.lon);

    // The contact list read through the other door has the new rider.
    const Response contacts = r.get("/api/contacts", driver);
    ASSERT_EQ(contacts.status, 200) << contacts.body;
    EXPECT_TRUE(lists_email(contacts, rider_email)) << contacts.body;

    // A message sent through one door is in the conversation through the other.
    const std::string text = "through the cluster " + tag;
    ASSERT_EQ(w.post("/api/messages", bj::value(bj::object{{"to", driver_id}, {"body", text}}), rider).status, 201);
    const Response talk = r.get("/api/messages/" + std::to_string(me.json().at("id").as_int64()), driver);
    ASSERT_EQ(talk.status, 200) << talk.body;
    const bj::value conversation = talk.json();
    const auto& messages = conversation.at("messages").as_array();
    ASSERT_FALSE(messages.empty()) << talk.body;
    EXPECT_EQ(messages.back().at("body"), text.c_str());
  }
}

}  // namespace
}  // namespace cv::test
