// Reading a whole file by its UTF-8 path, the same on Linux and Windows.
#pragma once

#include "platform/utf8_path.h"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace cv::platform {

// The file's bytes in `out`; false when it is missing or cannot be read, so
// each caller words the failure for its own user.
inline bool read_file(std::string_view path, std::string& out) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(s).str();
  return true;
}

}  // namespace cv::platform
