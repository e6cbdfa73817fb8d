// The processor time and resident memory of a process, read from /proc:
// the platform server's, when it runs on this machine, and our own.
#pragma once

#include <optional>
#include <string>

namespace cv::city {

struct ProcessSample {
  double cpu_seconds = 0;  // user + system time since the process started
  double rss_mb = 0;       // resident memory now
  double peak_rss_mb = 0;  // the most it has held
};

// The process that listens on the TCP port, found through /proc/net/tcp
// (and tcp6) and the sockets among /proc/<pid>/fd; nothing when the host is
// not this machine (127.0.0.1, localhost, ::1) or no such process is visible.
std::optional<int> find_listener(const std::string& host, int port);

// A sample of the process, or nothing when it has gone.
std::optional<ProcessSample> sample_process(int pid);

// A sample of this process.
ProcessSample sample_self();

}  // namespace cv::city
