/*
 * Writes status lines to standard error. On a terminal one line is rewritten in place; otherwise a
 * full line is printed at most once per interval. The file also draws text progress bars.
 */
#include "terminal.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace cv::city {
namespace {

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

LiveLine::LiveLine(double every_s) : tty_(::isatty(2) == 1), every_s_(every_s) {}

void LiveLine::show(const std::string& text) {
  if (tty_) {
    // A shorter text is padded with spaces up to the previous width, so nothing of the old line is
    // left after the carriage return.
    const std::size_t pad = width_ > text.size() ? width_ - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    width_ = text.size();
    return;
  }
  const double now = seconds_now();
  // last_written_ starts far in the past, so the first line prints at once.
  if (now - last_written_ < every_s_) return;
  last_written_ = now;
  std::fprintf(stderr, "%s\n", text.c_str());
}

void LiveLine::finish(const std::string& text) {
  if (tty_) {
    show(text);
    std::fprintf(stderr, "\n");
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(stderr);
  // Resetting the width stops the next show from padding against a line that is already finished.
  width_ = 0;
}

std::string progress_bar(std::size_t done, std::size_t total, std::size_t width) {
  // For 123 done of 1000 with width 30, 123*30/1000 fills 3 cells. A zero total draws a full bar.
  const std::size_t filled = total == 0 ? width : std::min(width, done * width / total);
  std::string s(width + 2, '.');
  s.front() = '[';
  s.back() = ']';
  for (std::size_t i = 0; i < filled; ++i) s[i + 1] = '#';
  char counts[48];
  std::snprintf(counts, sizeof counts, " %zu/%zu", done, total);
  return s + counts;
}

}  // namespace cv::city
