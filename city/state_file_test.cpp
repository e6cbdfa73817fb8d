/*
 * Checks several things about the state file. A missing file yields a fresh eight-character tag. A
 * saved state comes back with its tag, token and accounts, leaves no temporary file and is
 * owner-only. Text that is not a state file throws. A save under a plain file reports the system's
 * reason.
 */
#include "state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace cv::city {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "city-state-XXXXXX").string();
    // mkdtemp fills in the six X's in place and creates the folder.
    dir = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(dir); }
  fs::path dir;
};

TEST(StateFile, RoundTripAndAFileThatIsNoStateFile) {
  TempDir t;
  const std::string path = (t.dir / "s.json").string();
  CityState fresh = load_state(path);  // no file yet
  EXPECT_EQ(fresh.tag.size(), 8u);
  EXPECT_TRUE(fresh.drivers.empty());
  fresh.admin_email = "a@x";
  fresh.admin_token = "tok";
  fresh.drivers.push_back({"d@x", "pw-12345678", "t1", 4});
  fresh.riders.push_back({"r@x", "pw-87654321", "", 0});
  save_state(path, fresh);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  CityState back = load_state(path);
  EXPECT_EQ(back.tag, fresh.tag);
  EXPECT_EQ(back.admin_token, "tok");
  ASSERT_EQ(back.drivers.size(), 1u);
  EXPECT_EQ(back.drivers[0].id, 4);
  EXPECT_EQ(back.riders[0].password, "pw-87654321");

  // Each text fails at a different step. Empty text does not parse, "{}" has no format field,
  // "[1]" is not an object, and format 9 is unknown.
  for (const char* text : {"", "{}", "[1]", "{\"format\": 9}"}) {
    std::ofstream(path) << text;
    EXPECT_THROW(load_state(path), StateFileError) << text;
  }
}

TEST(StateFile, AFileThatCannotBeWrittenSaysWhy) {
  TempDir t;
  std::ofstream(t.dir / "plain") << "x";
  try {
    save_state((t.dir / "plain" / "s.json").string(), CityState{});  // a folder that is a file
    FAIL() << "no error";
  } catch (const StateFileError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write the state file"), std::string::npos) << e.what();
    // The reason is ENOTDIR's strerror text, because opening the .tmp file fails when its parent
    // is a plain file.
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace cv::city
