/*
 * Checks that a file's stamp follows only its modification time and size, and that the prepared
 * airport index answers byte for byte as the parsed file would be encoded, including limits,
 * matches bounded by members, and malformed entries. Each test gets its own temporary folder, and
 * every write sets the file's time as an offset from one base instant.
 */
#include "services/airports_cache.h"

#include "json/json_write.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace cv::services {
namespace {

namespace fs = std::filesystem;

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the fixture's address keep the folder name distinct between runs and
    // between the tests of one run.
    dir = fs::temp_directory_path() / ("cv-datafile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir);
    path = (dir / "a.json").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& text, int seconds_later) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Setting the time explicitly keeps two writes at the same offset equal, whatever the file
    // system's timestamp resolution.
    fs::last_write_time(path, base + std::chrono::seconds(seconds_later));
  }
  fs::path dir;
  std::string path;
  fs::file_time_type base = fs::file_time_type::clock::now();
};

TEST_F(DataFileTest, StampFollowsTimeAndSize) {
  write("{}", 0);
  FileStamp a = stamp_of(path);
  write("[]", 0);
  EXPECT_EQ(stamp_of(path), a);  // same size, same time: the same stamp
  // "[ ]" is one byte longer, so only the size differs; the next write restores the size and moves
  // the time one second instead.
  write("[ ]", 0);
  EXPECT_FALSE(stamp_of(path) == a);
  write("[]", 1);
  EXPECT_FALSE(stamp_of(path) == a);
  fs::remove(path);
  EXPECT_THROW(stamp_of(path), std::exception);
  // A folder exists but is no regular file, so it throws just as a removed file does.
  EXPECT_THROW(stamp_of(dir.string()), std::exception);
}

TEST_F(DataFileTest, AirportAnswersEqualTheEncodingOfTheParsedFile) {
  const std::string text =
      R"({"airports": [{"code": "AAA", "name": "\u00c5lesund", "city": "X", "lat": 1.25, "lon": -2},)"
      R"( {"code": "BBB", "name": "Sea Port", "city": "Seattle", "lat": 1e300, "lon": 0.1}]})";
  AirportIndex index = prepare_airports(boost::json::parse(text));
  boost::json::array all = boost::json::parse(text).at("airports").as_array();
  EXPECT_EQ(index.search("", 25), json::dump(boost::json::object{{"airports", all}}));
  EXPECT_EQ(index.search("", 1), json::dump(boost::json::object{{"airports", boost::json::array{all[0]}}}));
  EXPECT_EQ(index.search("\xC3\xA5", 25), json::dump(boost::json::object{{"airports", boost::json::array{all[0]}}}));
  EXPECT_EQ(index.search("sea", 25), json::dump(boost::json::object{{"airports", boost::json::array{all[1]}}}));
  EXPECT_EQ(index.search("zzz", 25), "{\"airports\": []}");
  // A match never spans two members: "aaa" + "x" is no "ax".
  EXPECT_EQ(index.search("ax", 25), "{\"airports\": []}");
  // Both entries contain "a" (code "aaa", name "sea port"), so the limit of one keeps only the
  // first in file order.
  EXPECT_EQ(index.search("a", 1), json::dump(boost::json::object{{"airports", boost::json::array{all[0]}}}));
  // A malformed entry fails a search that reaches it, not the plain list.
  AirportIndex bad = prepare_airports(boost::json::parse(R"({"airports": [{"code": 5}]})"));
  EXPECT_EQ(bad.search("", 25), "{\"airports\": [{\"code\": 5}]}");
  EXPECT_THROW(bad.search("a", 25), std::exception);
  // The "airports" member must be an array, and the document must be an object that holds it.
  EXPECT_THROW(prepare_airports(boost::json::parse(R"({"airports": {}})")), std::exception);
  EXPECT_THROW(prepare_airports(boost::json::parse(R"([])")), std::exception);
}

}  // namespace
}  // namespace cv::services
