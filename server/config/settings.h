// Settings, read once from the environment at start-up and constant after.
#pragma once

#include <string>

namespace cv {

// The seeded administrator's e-mail unless CORVANTIS_ADMIN_EMAIL says
// otherwise; the dispatch console shows the same address.
inline constexpr const char* DEFAULT_ADMIN_EMAIL = "admin@corvantis.local";
inline constexpr const char* DEFAULT_ADMIN_PASSWORD = "ResetNow!7381";
inline constexpr int PBKDF2_ROUNDS = 200000;

struct Settings {
  std::string here;         // HERE: the directory of the server program
  std::string data_dir;     // DATA
  std::string static_dir;   // STATIC
  std::string db_path;      // DB_PATH, exactly as configured
  std::string roads_path;   // ROADS_PATH: the road data set, DATA/roads.json unless configured
  std::string admin_email;  // ADMIN_EMAIL
  std::string admin_password;
  double sim_speed_mps = 13.9;  // SIM_SPEED_MPS
};

// Reads every setting but the port (steps 1 of start-up); throws
// std::runtime_error with a message for stderr when a value is unusable.
void load_settings();
// Reads CORVANTIS_PORT (after the seeds); throws on an unusable value.
int read_port();

const Settings& settings();

}  // namespace cv
