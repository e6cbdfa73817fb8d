// Lines on standard error that change in place: the progress bar of the
// account set-up and the status line of the run. On a terminal one line is
// rewritten; otherwise (a log, a test) a line is written only now and then.
#pragma once

#include <string>

namespace cv::city {

class LiveLine {
 public:
  // every_s: when standard error is no terminal, at most one line per every_s.
  explicit LiveLine(double every_s);
  // Shows text (rewriting the line on a terminal).
  void show(const std::string& text);
  // Leaves the last text standing and moves to a new line.
  void finish(const std::string& text);

 private:
  bool tty_;
  double every_s_;
  double last_written_ = -1e9;
  std::size_t width_ = 0;
};

// "[#######.............]  123/1000" with a bar of the given width.
std::string progress_bar(std::size_t done, std::size_t total, std::size_t width = 30);

}  // namespace cv::city
