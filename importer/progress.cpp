/*
 * Writes a stage's percentage over one standard-error line using a carriage return, and ends that
 * line with finish or break_line. stage_ and shown_ hold what the line shows, and shown_ of -1
 * means no line is open.
 */
#include "progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cv::importer {

void Progress::update(const char* stage, std::size_t done, std::size_t total) {
  if (!on_) return;
  int percent = total ? static_cast<int>(done * 100 / total) : 0;
  // The stage is compared as text, so a new stage at an unchanged percentage still prints.
  if (stage_ == stage && percent == shown_) return;
  stage_ = stage;
  shown_ = percent;
  std::fprintf(stderr, "\r%s: %3d%%", stage, percent);
  std::fflush(stderr);
}

void Progress::finish(const std::string& text) {
  if (!on_) return;
  // Padded, so that it covers the whole progress line it replaces.
  std::fprintf(stderr, "\r%-40s\n", text.c_str());
  std::fflush(stderr);
  stage_.clear();
  shown_ = -1;
}

void Progress::break_line() {
  if (!on_ || shown_ < 0) return;
  std::fputc('\n', stderr);
  shown_ = -1;
  stage_.clear();
}

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace cv::importer
