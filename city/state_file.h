// The accounts that the city program made, kept between runs: e-mail,
// password, token and id of each driver and rider, and the administrator's
// token, so that a second run signs nobody in again. The file is replaced
// atomically (a temporary file, then a rename), so a run stopped at any
// moment leaves either the previous or the new complete file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv::city {

struct Account {
  std::string email;
  std::string password;
  std::string token;
  std::int64_t id = 0;
};

struct CityState {
  std::string tag;  // a random word in every e-mail address of this file's accounts
  std::string admin_email;
  std::string admin_token;
  std::vector<Account> drivers;
  std::vector<Account> riders;
};

struct StateFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the file. A missing file gives an empty state with a new tag; a file
// that cannot be read or is not a state file throws StateFileError.
CityState load_state(const std::string& path);

// Writes the whole state: to path + ".tmp", flushed to disk, then renamed
// over path, readable by the owner only. Throws StateFileError with the
// system's reason (a full disk, a missing folder, no permission).
void save_state(const std::string& path, const CityState& state);

}  // namespace cv::city
