// corvantis-server's command line: no argument serves; --help, --version
// and --backup FILE do their one thing and end.
#pragma once

#include <string>
#include <vector>

namespace cv::app {

struct CommandLine {
  enum class Action { Serve, Help, Version, Backup, Wrong };
  Action action = Action::Serve;
  std::string backup_file;  // --backup
  std::string wrong;        // Wrong: what is wrong, for standard error
};

// The arguments after the program's name.
CommandLine parse_command_line(const std::vector<std::string>& args);

// --help's text: usage, the settings with their defaults, exit statuses.
std::string usage_text();
// --version's line.
std::string version_line();

// Exit statuses of the program.
inline constexpr int EXIT_FAILED = 1;  // start-up failed, a backup failed, a second stop signal
inline constexpr int EXIT_USAGE = 2;   // a wrong command line

}  // namespace cv::app
