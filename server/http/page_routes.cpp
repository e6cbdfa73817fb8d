#include "http/page_routes.h"

#include "platform/platform.h"
#include "platform/read_file.h"

#include <filesystem>
#include <stdexcept>

namespace cv::http {
namespace {

std::string read_file(const std::string& path) {
  std::string bytes;
  if (!platform::read_file(path, bytes)) throw std::runtime_error("cannot read " + path);
  return bytes;
}

Reply page(const std::string& static_dir, const char* name) {
  return Reply{.status = 200,
               .body = read_file(platform::path_join(static_dir, name)),
               .ctype = "text/html; charset=utf-8"};
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

Reply rider_page_route(const std::string& static_dir, Ctx&) { return page(static_dir, "rider.html"); }
Reply driver_page_route(const std::string& static_dir, Ctx&) { return page(static_dir, "driver.html"); }
Reply console_page_route(const std::string& static_dir, Ctx&) { return page(static_dir, "console.html"); }
Reply share_page_route(const std::string& static_dir, Ctx&) { return page(static_dir, "share.html"); }

// Only files lying directly in the static folder are reachable: the name is
// the last path segment, and a name that could act as a path elsewhere
// (a backslash or drive colon on Windows) is refused.
Reply static_route(const std::string& static_dir, Ctx& c) {
  std::string_view path = c.req.path;
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
    fail(404, "NOT_FOUND");
  std::string full = platform::path_join(static_dir, name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::utf8_path(full), ec)) fail(404, "NOT_FOUND");
  const char* ctype = ends_with(name, ".css")  ? "text/css"
                      : ends_with(name, ".js") ? "application/javascript"
                                               : "application/octet-stream";
  return Reply{.status = 200, .body = read_file(full), .ctype = ctype};
}

}  // namespace cv::http
