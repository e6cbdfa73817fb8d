/*
 * Reads a data file's stamp and its parsed JSON for DataFile, turning each way a file can fail
 * into a runtime_error that names the path, so a caller never gets a partial result.
 */
#include "services/data_file.h"

#include "json/json_read.h"
#include "platform/platform.h"
#include "platform/read_file.h"

#include <stdexcept>

namespace cv::services {

FileStamp stamp_of(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = platform::utf8_path(path);
  // With the error-code overload a failed check returns false, so a folder, a missing file and an
  // unreadable entry all end here.
  if (!fs::is_regular_file(p, ec)) throw std::runtime_error("data file missing: " + path);
  FileStamp s;
  s.mtime = fs::last_write_time(p, ec);
  if (ec) throw std::runtime_error("cannot read data file " + path + ": " + ec.message());
  s.size = fs::file_size(p, ec);
  if (ec) throw std::runtime_error("cannot read data file " + path + ": " + ec.message());
  return s;
}

boost::json::value read_json_file(const std::string& path) {
  std::string text;
  if (!platform::read_file(path, text)) throw std::runtime_error("data file missing or unreadable: " + path);
  auto doc = json::parse(text);
  if (!doc) throw std::runtime_error("data file is not valid JSON: " + path);
  return std::move(*doc);
}


}  // namespace cv::services
