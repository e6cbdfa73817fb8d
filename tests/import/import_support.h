// Helpers of the import tests: running corvantis-import, temporary folders,
// the hand-written village and the real extract, and the rules that every
// road data set keeps.
#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace cv::test::import {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with these arguments and waits for it to end.
ProgramRun run_program(const std::vector<std::string>& argv);
// Runs the platform folder's corvantis-import.
ProgramRun run_import(const std::vector<std::string>& args);

// A new temporary folder, removed with everything in it at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> names() const;  // the folder's entries, sorted
  const std::string path;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// importer/testdata/village.osm
std::string village_osm();

// The real extract (Liechtenstein), fetched once by scripts/fetch_extract.sh;
// throws with the script's message when it cannot be had.
std::string extract_path();

// Checks what the server relies on in a data set: members in order, edge
// ends within the nodes, no edge from a node to itself and one edge at most
// per pair of nodes, every node at an edge, bounds exactly the nodes'
// extremes, street_names the sorted set of edge names, lengths agreeing with
// the haversine between the edge's ends to 0.05 m, six decimals at most.
void expect_dataset_rules(const boost::json::value& doc);

}  // namespace cv::test::import
