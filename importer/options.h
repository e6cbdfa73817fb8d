// The command line of corvantis-import.
#pragma once

#include "clip.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace cv::importer {

// Exit statuses: 0 done, 1 the input could not be read or gave no roads, or
// the output could not be written, 2 a wrong command line.
inline constexpr int EXIT_INPUT = 1;
inline constexpr int EXIT_USAGE = 2;

struct Options {
  std::string input;
  std::string output;
  std::optional<geo::Bounds> box;
  bool largest_component = false;
  std::optional<std::string> name;
  bool progress = false;
  bool help = false;
  bool version = false;
};

// A command line that cannot be followed; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the arguments after the program name. With --help or --version
// nothing else is required. Throws UsageError.
Options parse_options(int argc, const char* const* argv);

// "S,W,N,E" as a box: four decimal numbers, south below north, west below
// east, latitudes within ±90 and longitudes within ±180. Throws UsageError.
geo::Bounds parse_box(const std::string& text);

// The --help text.
std::string usage_text(const std::string& formats);

}  // namespace cv::importer
