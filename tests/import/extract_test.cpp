// A real OpenStreetMap extract (Liechtenstein, 2013; fetched at test time by
// scripts/fetch_extract.sh): sane figures, the same bytes twice, a box with
// its largest part, and the server running a trip on it.
#include "support/trips_support.h"
#include "import/import_support.h"

#include "geo/routing.h"

#include <boost/json.hpp>

#include <queue>
#include <set>

namespace cv::test::import {
namespace {

namespace bj = boost::json;
using namespace cv::test::mobility;

// Liechtenstein lies within these (south, west, north, east).
constexpr double LI[4] = {47.04, 9.47, 47.28, 9.64};

bj::value import_extract(const TempDir& dir, const std::string& name, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{extract_path(), "-o", dir / name};
  args.insert(args.end(), extra.begin(), extra.end());
  ProgramRun r = run_import(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  bj::value doc = bj::parse(read_file(dir / name));
  expect_dataset_rules(doc);
  return doc;
}

// Nodes reached from node 0 along the edges.
std::size_t reached_from_first(const bj::value& doc) {
  std::size_t n = doc.at("nodes").as_array().size();
  std::vector<std::vector<std::int64_t>> adj(n);
  for (const auto& e : doc.at("edges").as_array()) {
    adj[static_cast<std::size_t>(e.at(0).as_int64())].push_back(e.at(1).as_int64());
    adj[static_cast<std::size_t>(e.at(1).as_int64())].push_back(e.at(0).as_int64());
  }
  std::vector<bool> seen(n, false);
  std::queue<std::int64_t> todo;
  todo.push(0);
  seen[0] = true;
  std::size_t count = 1;
  while (!todo.empty()) {
    for (std::int64_t m : adj[static_cast<std::size_t>(todo.front())])
      if (!seen[static_cast<std::size_t>(m)]) seen[static_cast<std::size_t>(m)] = true, ++count, todo.push(m);
    todo.pop();
  }
  return count;
}

TEST(ImportExtract, LiechtensteinGivesSaneFiguresAndTheSameBytesTwice) {
  TempDir dir;
  bj::value doc = import_extract(dir, "a.json");
  import_extract(dir, "b.json");
  EXPECT_EQ(read_file(dir / "a.json"), read_file(dir / "b.json"));

  std::size_t nodes = doc.at("nodes").as_array().size(), edges = doc.at("edges").as_array().size();
  EXPECT_TRUE(nodes > 8000 && nodes < 20000) << nodes;
  EXPECT_TRUE(edges > nodes && edges < nodes * 3 / 2) << edges;
  EXPECT_GT(doc.at("street_names").as_array().size(), 300u);
  auto b = bj::value_to<std::vector<double>>(doc.at("bounds"));
  EXPECT_TRUE(b[0] > LI[0] && b[1] > LI[1] && b[2] < LI[3 - 1] && b[3] < LI[3]) << bj::serialize(doc.at("bounds"));
  std::set<std::string> classes;
  for (const auto& e : doc.at("edges").as_array()) classes.insert(std::string(e.at(3).as_string()));
  EXPECT_EQ(classes, (std::set<std::string>{"primary", "residential", "secondary", "service", "tertiary"}));
}

TEST(ImportExtract, BoxAroundVaduzWithItsLargestPart) {
  TempDir dir;
  bj::value doc = import_extract(dir, "vaduz.json", {"--bbox", "47.13,9.50,47.15,9.53", "--largest-component"});
  const auto& nodes = doc.at("nodes").as_array();
  EXPECT_TRUE(nodes.size() > 500 && nodes.size() < 5000) << nodes.size();
  for (const auto& n : nodes) {
    double lat = n.at(0).as_double(), lon = n.at(1).as_double();
    ASSERT_TRUE(lat >= 47.13 && lat <= 47.15 && lon >= 9.50 && lon <= 9.53) << bj::serialize(n);
  }
  EXPECT_EQ(reached_from_first(doc), nodes.size());
  EXPECT_EQ(doc.at("source"), "OpenStreetMap data from liechtenstein-2013-08-03.osm.pbf, clipped to the box "
                              "47.13,9.5,47.15,9.53");
}

TEST(ImportExtract, ServerRunsATripOnTheExtract) {
  TempDir dir;
  import_extract(dir, "li.json");
  ServerOptions o;
  o.env["CORVANTIS_ROADS"] = dir / "li.json";
  TestServer s(o);
  EXPECT_EQ(s.get("/api/mapdata").body, read_file(dir / "li.json"));

  std::string admin = s.admin_token();
  Account rider = account(s, "rider", "rider@li.test");
  Account driver = online_driver(s, admin, "driver@li.test", 47.1410, 9.5209);  // Vaduz
  // From Vaduz to Schaan, about 3.5 km as the crow flies.
  geo::Point from{47.1395, 9.5225}, to{47.1650, 9.5100};
  Response req = request_trip(s, rider.token, from.lat, from.lon, to.lat, to.lon);
  ASSERT_EQ(req.status, 201) << req.body;
  EXPECT_EQ(req.json().at("driver_id"), driver.id);
  std::int64_t id = req.json().at("id").as_int64();
  ASSERT_EQ(act(s, id, "accept", driver.token).status, 200);
  ASSERT_EQ(act(s, id, "arrived", driver.token).status, 200);
  Response started = act(s, id, "start", driver.token);
  ASSERT_EQ(started.status, 200) << started.body;
  double road = started.json().at("dist_m").as_double(), straight = geo::hav(from, to);
  EXPECT_TRUE(road > straight * 0.95 && road < straight * 2) << road << " m by road, " << straight << " straight";
}

}  // namespace
}  // namespace cv::test::import
