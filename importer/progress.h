// Progress of a long import on standard error, one line rewritten in place;
// silent unless switched on (a terminal, or --progress).
#pragma once

#include <cstddef>
#include <string>

namespace cv::importer {

class Progress {
 public:
  explicit Progress(bool on) : on_(on) {}
  bool on() const { return on_; }
  // "stage: NN%" for done of total bytes, written when the percentage changes.
  void update(const char* stage, std::size_t done, std::size_t total);
  // Ends the present line with a closing text ("done", figures, ...).
  void finish(const std::string& text);
  // Ends a progress line left open, so that a message can follow.
  void break_line();

 private:
  bool on_;
  std::string stage_;
  int shown_ = -1;
};

// Whether standard error is a terminal.
bool stderr_is_terminal();

}  // namespace cv::importer
