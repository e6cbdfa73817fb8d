// File-system paths from UTF-8 text, the same on Linux and Windows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cv::platform {

inline std::filesystem::path utf8_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace cv::platform
