#include "geometry/haversine.h"

#include <cmath>
#include <stdexcept>

namespace cv::geo {
namespace {

constexpr double EARTH_R = 6371000.0;
constexpr double DEG = 3.14159265358979323846 / 180.0;  // degrees to radians: one multiplication, so every caller rounds alike

// The math functions fail with "math domain error" where their result would
// be no number (an infinite argument of sin/cos, a root of a negative number, an
// arcsine beyond 1), so a position that is no place on Earth fails the
// request or the step that measures it instead of giving a silent NaN.
[[noreturn]] void domain() { throw std::domain_error("math domain error"); }
double m_sin(double x) {
  if (std::isinf(x)) domain();
  return std::sin(x);
}
double m_cos(double x) {
  if (std::isinf(x)) domain();
  return std::cos(x);
}

}  // namespace

double hav(Point a, Point b) {
  double p1 = a.lat * DEG, p2 = b.lat * DEG;
  double dp = (b.lat - a.lat) * DEG, dl = (b.lon - a.lon) * DEG;
  double s1 = m_sin(dp / 2), s2 = m_sin(dl / 2);
  double h = s1 * s1 + m_cos(p1) * m_cos(p2) * (s2 * s2);
  if (h < 0) domain();
  double r = std::sqrt(h);
  if (r > 1) domain();
  return 2 * EARTH_R * std::asin(r);
}

}  // namespace cv::geo
