#include "json/json_read.h"

#include <boost/json.hpp>

namespace cv::json {

std::optional<boost::json::value> parse(std::string_view text) {
  boost::json::error_code ec;
  boost::json::parse_options opts;
  opts.max_depth = 512;
  boost::json::value v = boost::json::parse(text, ec, {}, opts);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace cv::json
