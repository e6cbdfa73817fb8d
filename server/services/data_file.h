// A data file of the platform's data/ folder kept in its prepared form while the file's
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

  // file: the name inside the data/ folder; prepare turns the parsed file into T.
  DataFile(std::string file, Prepare prepare) : file_(std::move(file)), prepare_(std::move(prepare)) {}

  // The prepared content of the file as it is now.
  std::shared_ptr<const T> get() {
    std::string path = full_path();
    std::lock_guard<std::mutex> g(mutex_);
    // The stamp is taken before the read: a change during the read gives a
    // newer stamp at the next request, which then reads again.
    FileStamp now = stamp_of(path);
    if (!cached_ || !(now == stamp_) || path != path_) {
      cached_.reset();
      auto fresh = std::make_shared<const T>(prepare_(read_json_file(path)));
      cached_ = std::move(fresh);
      stamp_ = now;
      path_ = path;
    }
    return cached_;
  }

 private:
  std::string full_path() const;

  std::string file_;
  Prepare prepare_;
  std::mutex mutex_;
  std::shared_ptr<const T> cached_;
  FileStamp stamp_;
  std::string path_;
};

std::string data_path(const std::string& file);

template <class T>
std::string DataFile<T>::full_path() const {
  return data_path(file_);
}

}  // namespace cv::services
