/*
 * Reads and writes the city state as one JSON object holding a format number, the tag, the admin
 * e-mail and token, and the driver and rider account lists. load_state turns a missing file into
 * an empty state with a fresh tag, and any parse or field error into StateFileError. save_state
 * serialises the whole state and writes it to a temporary file with owner-only mode. It then syncs
 * and closes that file and renames it over the target. System errors become StateFileError
 * messages with the strerror text.
 */
#include "state_file.h"

#include <boost/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace cv::city {
namespace json = boost::json;

namespace {

// load_state refuses a file whose format field differs from this value.
constexpr int FORMAT = 1;

std::string new_tag() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string tag;
  // Eight characters drawn from the 36 letters and digits. Subtracting one from sizeof leaves out
  // the array's terminating null.
  for (int i = 0; i < 8; ++i) tag += letters[rd() % (sizeof letters - 1)];
  return tag;
}

json::array accounts_json(const std::vector<Account>& list) {
  json::array a;
  a.reserve(list.size());
  for (const auto& acc : list)
    a.push_back(json::object{{"email", acc.email}, {"password", acc.password}, {"token", acc.token}, {"id", acc.id}});
  return a;
}

std::vector<Account> accounts_from(const json::object& root, const char* name) {
  std::vector<Account> out;
  const auto* list = root.if_contains(name);
  if (!list) return out;
  // A list that is present must be an array of objects that have all four fields. Otherwise
  // as_array, as_object or at throws, and load_state turns that into StateFileError.
  for (const auto& v : list->as_array()) {
    const auto& o = v.as_object();
    out.push_back({json::value_to<std::string>(o.at("email")), json::value_to<std::string>(o.at("password")),
                   json::value_to<std::string>(o.at("token")), o.at("id").to_number<std::int64_t>()});
  }
  return out;
}

[[noreturn]] void fail_io(const std::string& what, const std::string& path, int err) {
  throw StateFileError("cannot " + what + " the state file " + path + ": " + std::strerror(err));
}

void write_all(int fd, const std::string& bytes, const std::string& path) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    // An interrupted write is retried. A write of zero bytes is reported as a full disk, so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      fail_io("write", path, err);
    }
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

CityState load_state(const std::string& path) {
  CityState s;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing file or a missing folder on the path means a new state. Any other open
    // failure, such as no permission, throws.
    if (errno != ENOENT && errno != ENOTDIR) fail_io("read", path, errno);  // no such file: a new state
    s.tag = new_tag();
    return s;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    // parse throws on malformed text and as_object on a root that is not an object. So an empty
    // file or "[1]" ends up in the catch below.
    const auto root = json::parse(text.str()).as_object();
    if (root.at("format").to_number<int>() != FORMAT) throw std::runtime_error("unknown format");
    s.tag = json::value_to<std::string>(root.at("tag"));
    const auto& admin = root.at("admin").as_object();
    s.admin_email = json::value_to<std::string>(admin.at("email"));
    s.admin_token = json::value_to<std::string>(admin.at("token"));
    s.drivers = accounts_from(root, "drivers");
    s.riders = accounts_from(root, "riders");
  } catch (const std::exception& e) {
    throw StateFileError("the state file " + path + " is not a city state file (" + e.what() +
                         "); remove it or name another one with --state");
  }
  // An empty stored tag is replaced, so every loaded state has one. It persists only if the caller
  // saves.
  if (s.tag.empty()) s.tag = new_tag();
  return s;
}

void save_state(const std::string& path, const CityState& s) {
  json::object root;
  root["format"] = FORMAT;
  root["tag"] = s.tag;
  root["admin"] = json::object{{"email", s.admin_email}, {"token", s.admin_token}};
  root["drivers"] = accounts_json(s.drivers);
  root["riders"] = accounts_json(s.riders);
  const std::string bytes = json::serialize(root) + "\n";

  const std::string tmp = path + ".tmp";
  // O_TRUNC clears a temporary file left by an interrupted save. Mode 0600 makes the file readable
  // by its owner only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail_io("write", path, errno);
  write_all(fd, bytes, path);
  // Syncing before the rename puts the new bytes on disk before they replace the old file.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    fail_io("write", path, err);
  }
  if (::close(fd) != 0) fail_io("write", path, errno);
  // Errors name path rather than the temporary file. A failed rename removes the temporary, so no
  // stale .tmp is left.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail_io("replace", path, err);
  }
}

}  // namespace cv::city
