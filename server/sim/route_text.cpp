/*
 * Turns a leg's route into lat,lon;lat,lon text and back. std::to_chars without a precision writes
 * each double in its shortest round-trip form, and take_number reads each one with
 * std::from_chars, requiring the expected separator right after it.
 */
#include "sim/route_text.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace cv::sim {
namespace {

void put_number(std::string& out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The number at p up to `stop`; p moves past the number and the stop.
double take_number(const char*& p, const char* end, char stop) {
  double v = 0;
  const auto r = std::from_chars(p, end, v);
  // A latitude must be followed by ','; only a longitude may end the text, so "1,2;3" throws when
  // 3 reaches the end.
  if (r.ec != std::errc() || (r.ptr != end && *r.ptr != stop) || (r.ptr == end && stop != ';'))
    throw std::runtime_error("a stored autodrive route is not readable");
  p = r.ptr == end ? end : r.ptr + 1;
  return v;
}

}  // namespace

std::string route_text(const std::vector<geo::Point>& route) {
  std::string out;
  out.reserve(route.size() * 24);
  for (const auto& p : route) {
    if (!out.empty()) out += ';';
    put_number(out, p.lat);
    out += ',';
    put_number(out, p.lon);
  }
  return out;
}

std::vector<geo::Point> route_from_text(std::string_view text) {
  std::vector<geo::Point> route;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    geo::Point point;
    point.lat = take_number(p, end, ',');
    point.lon = take_number(p, end, ';');
    route.push_back(point);
  }
  return route;
}

}  // namespace cv::sim
