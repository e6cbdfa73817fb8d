// The positions feed's optional box: only the cars inside it, each entry as
// the whole feed writes it, from a list at most a quarter second old by the
// store's clock (the test's); without the parameter the feed is unchanged.
#include "support/trips_support.h"
#include "support/route_server.h"

namespace cv::test::mobility {
namespace {

// The entries of the answer as the wire carries them.
std::vector<std::string> entries(Server& s, const std::string& token, const std::string& query = "") {
  Response r = s.get("/api/positions" + query, token);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(keys(r.json()), "positions,server_time");
  const std::string head = "{\"positions\": [", tail = "], \"server_time\": ";
  const auto end = r.body.find(tail);
  EXPECT_EQ(r.body.rfind(head, 0), 0u);
  EXPECT_NE(end, std::string::npos);
  std::vector<std::string> out;
  std::string list = r.body.substr(head.size(), end - head.size());
  for (std::size_t at; (at = list.find("}, {")) != std::string::npos; list.erase(0, at + 3))
    out.push_back(list.substr(0, at + 1));
  if (!list.empty()) out.push_back(list);
  return out;
}

TEST(PositionsBox, OnlyTheCarsInsideEdgesIncluded) {
  RouteServer s;
  s.set_time(1.8e9);
  const std::string admin = s.admin_token();
  Account rider = account(s, "rider", "r@box");
  Account a = online_driver(s, admin, "a@box", 39.17, -77.19, "Ann");
  online_driver(s, admin, "b@box", 39.18, -77.20, "Ben");
  Account c = online_driver(s, admin, "c@box", 39.165, -77.185, "Cat");

  const auto all = entries(s, rider.token);
  ASSERT_EQ(all.size(), 3u);
  const auto inside = entries(s, rider.token, "?box=39.165,-77.195,39.175,-77.185");  // c on two edges
  EXPECT_EQ(inside, (std::vector<std::string>{all[0], all[2]}));
  EXPECT_NE(inside[1].find("\"driver_id\": " + std::to_string(c.id) + ","), std::string::npos);
  EXPECT_EQ(entries(s, rider.token, "?box=10,10,11,11").size(), 0u);
  const auto ann = entries(s, admin, "?box=39.169,-77.191,39.171,-77.189");
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_NE(ann[0].find("\"name\": \"Ann\""), std::string::npos);
  EXPECT_EQ(entries(s, rider.token, "?box="), all);  // an empty value counts as absent

  // A move shows at once in the whole feed; a box may be answered from the
  // list read a moment ago, and shows the move once that list is a quarter
  // second old.
  report_position(s, a.token, 39.0, -77.0);
  EXPECT_NE(entries(s, rider.token)[0].find("\"lat\": 39.0,"), std::string::npos);
  const std::string box = "?box=39.165,-77.195,39.175,-77.185";
  report_position(s, a.token, 39.17, -77.19);  // back inside
  EXPECT_EQ(entries(s, rider.token, box).size(), 1u) << "the list read before this move, not yet stale";
  s.advance_time(0.25);
  EXPECT_EQ(entries(s, rider.token, box).size(), 1u) << "a quarter second old still serves";
  s.advance_time(0.001);
  EXPECT_EQ(entries(s, rider.token, box).size(), 2u);

  for (const char* box : {"1,2,3", "1,2,3,4,5", "a,b,c,d", "1,,3,4", "nan,1,2,3", "1,2,3,inf", "1+,2,3,4"})
    expect_error(s.get(std::string("/api/positions?box=") + box, rider.token), 400, "BAD_BOX");
  expect_error(s.get("/api/positions?box=1,2,3,4"), 401, "AUTH_REQUIRED");
}

}  // namespace
}  // namespace cv::test::mobility
