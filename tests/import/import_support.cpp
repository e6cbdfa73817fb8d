/*
 * Helpers for the import tests. TempDir makes a folder with mkdtemp and removes it with all its
 * contents when destroyed. run_program spawns a child with stdin from /dev/null, captures stdout
 * and stderr in files inside such a folder, and reads them back after the child ends; run_import
 * and extract_path build on it. expect_dataset_rules makes one pass over the edges and one over
 * the nodes, checking them with gtest. extract_path keeps its result for the rest of the process.
 */
#include "import/import_support.h"

#include "geo/routing.h"
#include "json/json_write.h"
#include "support/test_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace cv::test::import {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;

std::string new_temp_dir() {
  // mkdtemp rewrites the trailing X's in place, so the template must be writable storage, which
  // tmpl.data() provides.
  std::string tmpl = (fs::temp_directory_path() / "corvantis-import-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

TempDir::TempDir() : path(new_temp_dir()) {}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind without notice.
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so sorting is what lets tests compare the listing
  // exactly.
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

ProgramRun run_program(const std::vector<std::string>& argv) {
  // io lives until the return, so both capture files are read before the folder is removed.
  TempDir io;
  std::string out_path = io / "out", err_path = io / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // posix_spawn takes char*, so the strings are cast; they stay alive in argv for the whole call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so args[0] must be a path. Passing environ lets the child
  // inherit this process's environment.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProgramRun r;
  // A child killed by a signal is reported shell-style as 128 plus the signal number; for example,
  // SIGKILL (9) gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

ProgramRun run_import(const std::vector<std::string>& args) {
  std::vector<std::string> argv{platform_dir() + "/corvantis-import"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

std::string village_osm() { return std::string(CORVANTIS_SOURCE_DIR) + "/importer/testdata/village.osm"; }

std::string extract_path() {
  // The cache counts only a non-empty path, so an empty first output line makes the next call run
  // the script again.
  static std::string path;
  if (!path.empty()) return path;
  ProgramRun r = run_program({"/bin/bash", std::string(CORVANTIS_SOURCE_DIR) + "/scripts/fetch_extract.sh"});
  if (r.exit_code != 0) throw std::runtime_error("the real extract cannot be had: " + r.err);
  path = r.out.substr(0, r.out.find('\n'));
  return path;
}

void expect_dataset_rules(const bj::value& doc) {
  const auto& o = doc.as_object();
  std::vector<std::string> members;
  for (const auto& kv : o) members.emplace_back(kv.key());
  // boost::json objects keep insertion order, so this checks the member order as well as the set
  // of members.
  EXPECT_EQ(members, (std::vector<std::string>{"source", "license", "attribution", "bounds", "nodes", "edges",
                                               "street_names"}));
  const auto& nodes = o.at("nodes").as_array();
  const auto& edges = o.at("edges").as_array();
  ASSERT_FALSE(nodes.empty());
  std::vector<bool> used(nodes.size(), false);
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  std::set<std::string> names;
  auto point = [&](std::int64_t i) {
    const auto& n = nodes.at(static_cast<std::size_t>(i)).as_array();
    return geo::Point{n.at(0).as_double(), n.at(1).as_double()};
  };
  for (const auto& ev : edges) {
    const auto& e = ev.as_array();
    ASSERT_EQ(e.size(), 5u);
    std::int64_t a = e[0].as_int64(), b = e[1].as_int64();
    // Checked before point() and used[] index nodes with a and b.
    ASSERT_TRUE(a >= 0 && b >= 0 && a < std::ssize(nodes) && b < std::ssize(nodes)) << a << " " << b;
    EXPECT_NE(a, b);
    // The pair is stored as (min, max), so a→b and b→a count as the same pair of nodes.
    EXPECT_TRUE(pairs.insert({std::min(a, b), std::max(a, b)}).second) << "two edges join " << a << " and " << b;
    used[static_cast<std::size_t>(a)] = used[static_cast<std::size_t>(b)] = true;
    if (!e[2].as_string().empty()) names.insert(std::string(e[2].as_string()));
    double metres = e[4].as_double();
    // The tolerance is half the 0.1 m rounding step. For example, a haversine of 109.53 m is
    // stored as 109.5 m, which is off by 0.03 m. The 1e-9 absorbs floating-point error.
    EXPECT_NEAR(metres, geo::hav(point(a), point(b)), 0.05 + 1e-9);
    // The length must already lie on the 0.1 m grid: 109.5 × 10 = 1095 rounds to itself.
    EXPECT_EQ(metres, std::round(metres * 10) / 10);
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "nodes at no edge";
  // Each extreme starts at the opposite end of its range, so the first node replaces all four.
  double lo_lat = 90, lo_lon = 180, hi_lat = -90, hi_lon = -180;
  for (const auto& nv : nodes) {
    const auto& n = nv.as_array();
    double lat = n.at(0).as_double(), lon = n.at(1).as_double();
    // Six decimals at most: scaling by 1e6 and rounding must give back the same value.
    EXPECT_EQ(lat, std::round(lat * 1e6) / 1e6);
    EXPECT_EQ(lon, std::round(lon * 1e6) / 1e6);
    lo_lat = std::min(lo_lat, lat), lo_lon = std::min(lo_lon, lon);
    hi_lat = std::max(hi_lat, lat), hi_lon = std::max(hi_lon, lon);
  }
  // Exact equality, because the bounds must be the nodes' own extreme coordinates.
  EXPECT_EQ(bj::value_to<std::vector<double>>(o.at("bounds")), (std::vector<double>{lo_lat, lo_lon, hi_lat, hi_lon}));
  // std::set yields unique names in sorted order; edges with empty names were left out earlier.
  EXPECT_EQ(bj::value_to<std::vector<std::string>>(o.at("street_names")),
            std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace cv::test::import
