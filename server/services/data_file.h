// A data file kept in its prepared form while the file's
// modification time and size stay the same; a change of either makes the
// next request read and prepare it afresh, so every answer equals one from a
// fresh read. A missing or invalid file throws (500 SERVER) and nothing of it
// is kept.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace cv::services {

// The stamp that decides whether a file must be read again.
struct FileStamp {
  std::filesystem::file_time_type mtime{};
  std::uintmax_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file; throws when it does not exist or is no regular file.
FileStamp stamp_of(const std::string& path);
// The parsed content of the file; throws when unreadable or not JSON.
boost::json::value read_json_file(const std::string& path);

template <class T>
class DataFile {
 public:
  using Prepare = std::function<T(boost::json::value)>;

  // path: the file; prepare turns the parsed file into T.
  DataFile(std::string path, Prepare prepare) : path_(std::move(path)), prepare_(std::move(prepare)) {}

  // The prepared content of the file as it is now.
  std::shared_ptr<const T> get() {
    std::lock_guard<std::mutex> g(mutex_);
    // The stamp is taken before the read: a change during the read gives a
    // newer stamp at the next request, which then reads again.
    FileStamp now = stamp_of(path_);
    if (!cached_ || !(now == stamp_)) {
      cached_.reset();
      cached_ = std::make_shared<const T>(prepare_(read_json_file(path_)));
      stamp_ = now;
    }
    return cached_;
  }

 private:
  const std::string path_;
  const Prepare prepare_;
  std::mutex mutex_;
  std::shared_ptr<const T> cached_;  // under mutex_
  FileStamp stamp_;                  // under mutex_
};

}  // namespace cv::services
