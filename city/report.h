// The end of a run: a table on standard output and the same figures as a
// JSON document (--report).
#pragma once

#include "process_probe.h"
#include "world.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace cv::city {

struct RunFacts {
  double seconds = 0;           // from the first app's opening to the end
  double request_seconds = 0;   // while riders requested trips
  bool interrupted = false;     // ended by a signal
  std::optional<int> server_pid;
  std::optional<ProcessSample> server_start, server_end;
  double server_peak_rss_mb = 0;  // the most seen in the per-second samples
  ProcessSample self_start, self_end;
  std::uint64_t tasks_left = 0;   // app tasks that had not ended when the run gave up waiting
};

boost::json::object report_json(const World& w, const RunFacts& f);

// The table for people, from the JSON report.
std::string report_table(const boost::json::object& report);

}  // namespace cv::city
