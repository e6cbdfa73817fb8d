// corvantis-import as a user runs it: the import rules on the hand-written
// village, the same bytes from the same roads, and every failure ending
// without an output file.
#include "import/import_support.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <osmium/io/bzip2_compression.hpp>
#include <osmium/io/gzip_compression.hpp>
#include <osmium/io/pbf_output.hpp>
#include <osmium/io/reader.hpp>
#include <osmium/io/writer.hpp>
#include <osmium/io/xml_input.hpp>
#include <osmium/io/xml_output.hpp>

#include <algorithm>
#include <filesystem>

namespace cv::test::import {
namespace {

namespace bj = boost::json;

struct EdgeRow {
  std::int64_t a, b;
  const char* name;
  const char* road_class;
  double metres;
};

bj::value imported(const TempDir& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{village_osm(), "-o", dir / "roads.json"};
  args.insert(args.end(), extra.begin(), extra.end());
  ProgramRun r = run_import(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // quiet unless asked or on a terminal
  bj::value doc = bj::parse(read_file(dir / "roads.json"));
  expect_dataset_rules(doc);
  return doc;
}

void expect_network(const bj::value& doc, const std::vector<std::pair<double, double>>& nodes,
                    const std::vector<EdgeRow>& edges) {
  const auto& n = doc.at("nodes").as_array();
  ASSERT_EQ(n.size(), nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(n[i].at(0).as_double(), nodes[i].first) << "node " << i;
    EXPECT_EQ(n[i].at(1).as_double(), nodes[i].second) << "node " << i;
  }
  const auto& e = doc.at("edges").as_array();
  ASSERT_EQ(e.size(), edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    bj::value want = bj::array{edges[i].a, edges[i].b, edges[i].name, edges[i].road_class, edges[i].metres};
    EXPECT_EQ(e[i], want) << "edge " << i << ": " << bj::serialize(e[i]);
  }
}

TEST(ImportProgram, VillageRoadsBecomeNodesAndEdges) {
  TempDir dir;
  bj::value doc = imported(dir);
  EXPECT_EQ(doc.at("source"), "OpenStreetMap data from village.osm");
  EXPECT_EQ(doc.at("license"), "ODbL 1.0 (Open Database License) \u2014 (c) OpenStreetMap contributors");
  EXPECT_EQ(doc.at("attribution"), "\u00a9 OpenStreetMap contributors");
  EXPECT_EQ(bj::value_to<std::vector<double>>(doc.at("bounds")), (std::vector<double>{9.995, 19.995, 10.003, 20.006}));
  // Nodes in order of first use along the ways, ways by id (the file lists
  // 109 first); node 9 lies within rounding of node 2 and merges with it.
  expect_network(doc,
                 {{10.0, 20.0}, {10.0, 20.001}, {10.0, 20.002}, {10.001, 20.002}, {10.002, 20.002},
                  {10.002, 20.003}, {10.003, 20.002}, {10.001, 20.006}, {10.001, 20.001}, {9.999, 20.001},
                  {10.003, 20.003}, {9.995001, 19.995}, {9.995, 19.996}},
                 {
                     {0, 1, "Main Street", "residential", 109.5},  // way 100 shares node 3 (index 2) with 101
                     {1, 2, "Main Street", "residential", 109.5},
                     {2, 3, "High Road", "secondary", 111.2},
                     {3, 4, "High Road", "secondary", 111.2},
                     {4, 5, "Loop Lane", "residential", 109.5},  // the closed loop comes back to its start
                     {5, 6, "Loop Lane", "residential", 156.1},
                     {6, 4, "Loop Lane", "residential", 111.2},
                     {2, 7, "Long Road", "tertiary", 451.9},
                     {3, 8, "Airport Link", "primary", 109.5},  // one-way motorway_link: an edge like any
                     {8, 0, "", "service", 156.1},               // unnamed
                     // way 106 only joins nodes 0 and 1 again: no edge
                     {1, 9, "Merge Lane", "residential", 111.2},  // living_street, from the merged node
                     {6, 10, "Gap Street", "residential", 109.5},  // its next node is not in the file
                     {11, 12, "Island Road", "tertiary", 109.5},
                 });
  // "Old Main Street" is on no edge; footway, private, closed, construction,
  // area, building and river are absent.
  EXPECT_EQ(bj::value_to<std::vector<std::string>>(doc.at("street_names")),
            (std::vector<std::string>{"Airport Link", "Gap Street", "High Road", "Island Road", "Long Road",
                                      "Loop Lane", "Main Street", "Merge Lane"}));
}

TEST(ImportProgram, BoxCutsRoadsAtItsEdgeAndLargestComponentDropsTheIsland) {
  TempDir dir;
  bj::value boxed = imported(dir, {"--bbox", "9.9985,19.999,10.0025,20.004", "--name", "Boxed village"});
  EXPECT_EQ(boxed.at("source"), "Boxed village");
  EXPECT_EQ(bj::value_to<std::vector<double>>(boxed.at("bounds")), (std::vector<double>{9.999, 20.0, 10.0025, 20.004}));
  expect_network(boxed,
                 {{10.0, 20.0}, {10.0, 20.001}, {10.0, 20.002}, {10.001, 20.002}, {10.002, 20.002},
                  {10.002, 20.003}, {10.0025, 20.0025}, {10.0025, 20.002}, {10.0005, 20.004}, {10.001, 20.001},
                  {9.999, 20.001}},
                 {
                     {0, 1, "Main Street", "residential", 109.5},
                     {1, 2, "Main Street", "residential", 109.5},
                     {2, 3, "High Road", "secondary", 111.2},
                     {3, 4, "High Road", "secondary", 111.2},
                     {4, 5, "Loop Lane", "residential", 109.5},
                     {5, 6, "Loop Lane", "residential", 78.0},  // out through the north edge
                     {7, 4, "Loop Lane", "residential", 55.6},  // and back in
                     {2, 8, "Long Road", "tertiary", 226.0},    // cut at the east edge, halfway
                     {3, 9, "Airport Link", "primary", 109.5},
                     {9, 0, "", "service", 156.1},
                     {1, 10, "Merge Lane", "residential", 111.2},
                 });
  EXPECT_EQ(boxed.at("source"), "Boxed village");

  bj::value whole = imported(dir);
  bj::value largest = imported(dir, {"--largest-component"});
  const auto& all_nodes = whole.at("nodes").as_array();
  EXPECT_EQ(largest.at("nodes"), bj::array(all_nodes.begin(), all_nodes.end() - 2));
  const auto& all_edges = whole.at("edges").as_array();
  EXPECT_EQ(largest.at("edges"), bj::array(all_edges.begin(), all_edges.end() - 1));
  EXPECT_EQ(largest.at("street_names").as_array().size(), 7u);  // without "Island Road"
  EXPECT_EQ(largest.at("source"), "OpenStreetMap data from village.osm");
}

// The village in another of the formats the program reads.
std::string convert(const TempDir& dir, const std::string& name) {
  osmium::io::Reader reader(village_osm());
  osmium::io::Writer writer(dir / name);
  while (osmium::memory::Buffer buffer = reader.read()) writer(std::move(buffer));
  writer.close();
  reader.close();
  return dir / name;
}

TEST(ImportProgram, SameRoadsGiveTheSameBytesInEveryFormat) {
  TempDir dir;
  auto bytes = [&](const std::string& input) {
    ProgramRun r = run_import({input, "--name", "Village", "-o", dir / "out.json"});
    EXPECT_EQ(r.exit_code, 0) << input << ": " << r.err;
    return read_file(dir / "out.json");
  };
  std::string first = bytes(village_osm());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.find('\n'), std::string::npos);  // one line
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char c) { return c > 0 && c < 0x7f; }));  // ASCII
  EXPECT_EQ(bytes(village_osm()), first);
  for (const char* name : {"village.osm.pbf", "village.osm.gz", "village.osm.bz2"})
    EXPECT_EQ(bytes(convert(dir, name)), first) << name;
}

TEST(ImportProgram, FailuresSayWhyAndLeaveNoFileBehind) {
  TempDir dir;
  write_file(dir / "broken.osm.pbf", std::string("\0\0\0\x0dnot a pbf file at all", 25));
  write_file(dir / "cut.osm", read_file(village_osm()).substr(0, 900));
  write_file(dir / "paths.osm",
             "<osm version=\"0.6\"><node id=\"1\" lat=\"1\" lon=\"1\"/><node id=\"2\" lat=\"1\" lon=\"2\"/>"
             "<way id=\"1\"><nd ref=\"1\"/><nd ref=\"2\"/><tag k=\"highway\" v=\"footway\"/></way></osm>");
  write_file(dir / "empty.osm.pbf", "");
  write_file(dir / "roads.txt", "hello");
  std::filesystem::create_directory(dir / "folder.osm.pbf");
  const std::string out = dir / "out.json";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  } cases[] = {
      {{dir / "missing.osm.pbf"}, 1, "cannot open " + dir / "missing.osm.pbf"},
      {{dir / "broken.osm.pbf"}, 1, "cannot read " + dir / "broken.osm.pbf" + ": "},
      {{dir / "cut.osm"}, 1, "cannot read " + dir / "cut.osm" + ": "},
      {{dir / "empty.osm.pbf"}, 1, "cannot read " + dir / "empty.osm.pbf" + ": "},
      {{dir / "paths.osm"}, 1, dir / "paths.osm holds no drivable roads"},
      {{dir / "roads.txt"}, 1, "cannot tell the format of " + dir / "roads.txt"},
      {{dir / "folder.osm.pbf"}, 1, dir / "folder.osm.pbf is a folder"},
      {{"http://example.org/x.osm"}, 1, "only local files are read"},
      {{village_osm(), "--bbox", "50,50,51,51"}, 1, "no road of " + village_osm() + " lies inside the box 50.0,50.0,51.0,51.0"},
      {{village_osm(), "--bbox", "9,19,9.99,19.99"}, 1, "lies inside the box"},
      {{village_osm(), "--bbox", "50,50,51"}, 2, "--bbox wants four numbers S,W,N,E"},
      {{village_osm(), "--nope"}, 2, "unknown option --nope"},
  };
  for (const auto& c : cases) {
    write_file(out, "the data set from before");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out});
    ProgramRun r = run_import(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.says << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("corvantis-import: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(read_file(out), "the data set from before") << c.says;
  }
  // Nor where there was none before.
  ProgramRun no_folder = run_import({village_osm(), "-o", dir / "no/such/folder/out.json"});
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_NE(no_folder.err.find("cannot write " + dir / "no/such/folder/out.json"), std::string::npos) << no_folder.err;
  ProgramRun usage = run_import({village_osm(), "--largest-component=1", "-o", dir / "fresh.json"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"broken.osm.pbf", "cut.osm", "empty.osm.pbf", "folder.osm.pbf",
                                                   "out.json", "paths.osm", "roads.txt"}));  // nothing half-written
}

TEST(ImportProgram, HelpVersionAndProgress) {
  ProgramRun help = run_import({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: corvantis-import INPUT -o OUTPUT", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("This build reads .osm.pbf, .osm, .osm.gz, .osm.bz2."), std::string::npos);
  ProgramRun version = run_import({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("corvantis-import v0 (libosmium ", 0), 0u) << version.out;

  TempDir dir;
  ProgramRun progress = run_import({village_osm(), "--progress", "-o", dir / "roads.json"});
  EXPECT_EQ(progress.exit_code, 0);
  EXPECT_NE(progress.err.find("reading roads: 100%"), std::string::npos) << progress.err;
  EXPECT_NE(progress.err.find(dir / "roads.json: 13 nodes, 13 edges; way nodes not in the input: 1"),
            std::string::npos)
      << progress.err;
}

}  // namespace
}  // namespace cv::test::import
