/*
 * Appends each answer a test receives to the file that CORVANTIS_ANSWER_LOG names, as one
 * serialized JSON object ending in a newline, opening and closing the file around a single write
 * on every call.
 */
#include "support/answer_log.h"

#include <boost/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace cv::test {

void log_answer(std::string_view method, std::string_view target, const Response& r) {
  const char* path = std::getenv("CORVANTIS_ANSWER_LOG");
  // An unset or empty variable turns the log off.
  if (!path || !*path) return;
  boost::json::object line{{"method", method},
                           {"target", target},
                           {"status", r.status},
                           {"type", r.header("Content-Type")},
                           {"body", r.body}};
  std::string text = boost::json::serialize(line) + "\n";
  // One write with O_APPEND: lines of test processes running at once never interleave.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(std::string("cannot open the answer log ") + path);
  const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  // A short write throws, so a cut line fails the test.
  if (n != static_cast<ssize_t>(text.size())) throw std::runtime_error(std::string("cannot write the answer log ") + path);
}

}  // namespace cv::test
