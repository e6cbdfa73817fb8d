// Runs corvantis-city from the platform folder for the tests: its exit
// status, standard output and standard error, and its JSON report.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cv::test {

struct CityRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  int peak_threads = 0;  // the most threads the process was seen with
};

// Runs the program with args until it ends (killed after `limit`). While it
// runs, interrupt_when is asked every 50 ms; when it holds, the program gets
// SIGINT once. Its threads are counted at the same moments.
CityRun run_city(const std::vector<std::string>& args, std::chrono::seconds limit,
                 const std::function<bool()>& interrupt_when = nullptr);

// The JSON document in the file.
boost::json::object read_json(const std::string& path);

// Trips of the store by status, read from the database file (read-only).
std::map<std::string, long> trips_by_status(const std::string& db_path);
// Rows of a table, read the same way.
long count_rows(const std::string& db_path, const std::string& table);

}  // namespace cv::test
