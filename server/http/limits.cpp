/*
 * Derives how often connections are swept from the timeouts, and reads the test override that sets
 * every timeout, linger included, to one value.
 */
#include "http/limits.h"

#include "platform/platform.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace cv::http {

Limits::ms Limits::sweep_period() const {
  ms shortest = std::min({header_timeout, body_timeout, idle_timeout, send_timeout, linger_timeout});
  // With the defaults the shortest is 5000 ms, whose quarter of 1250 is clamped to 1000. An
  // override of 20 ms gives 5, which is raised to 10.
  return std::clamp(shortest / 4, ms(10), ms(1000));
}

Limits limits_from_env() {
  Limits l;
  std::string v;
  if (platform::get_env("CORVANTIS_TEST_TIMEOUT_MS", v)) {
    long long n = 0;
    try {
      // std::stoll reads a leading number and ignores what follows, so "50x" counts as 50, while
      // text with no leading digits throws.
      n = std::stoll(v);
    } catch (const std::exception&) {
      throw std::runtime_error("CORVANTIS_TEST_TIMEOUT_MS is not a number: '" + v + "'");
    }
    if (n <= 0) throw std::runtime_error("CORVANTIS_TEST_TIMEOUT_MS must be positive");
    l.header_timeout = l.body_timeout = l.idle_timeout = l.send_timeout = l.linger_timeout = Limits::ms(n);
  }
  return l;
}

}  // namespace cv::http
