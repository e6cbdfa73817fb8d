// What a route sees of a request and how it answers. Routes return a Reply or
// throw: ApiError for an answer in the error envelope, anything else for
// 500 {"error": "SERVER", "detail": ...}.
#pragma once

#include "platform/platform.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::http {

// An answer's body is `body`, then the kept bytes when set, then `tail`. A
// large encoded part that is kept between requests (the road map, the
// positions list) travels as `kept` and is never copied into the answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string ctype = "application/json";
  std::shared_ptr<const platform::KeptBytes> kept{};
  std::string tail{};

  std::size_t body_size() const { return body.size() + (kept ? kept->size() : 0) + tail.size(); }
};

// A JSON answer encoded by our writer.
Reply json_reply(int status, const boost::json::value& v);

// An answer in the error envelope: {"error": code} plus an optional second
// member ("need" or "detail").
struct ApiError : std::exception {
  int status;
  boost::json::object envelope;
  ApiError(int status, std::string_view code);
  ApiError(int status, std::string_view code, std::string_view extra_name,
           std::string_view extra_value);
  const char* what() const noexcept override { return "api error"; }
};

[[noreturn]] void fail(int status, std::string_view code);

struct Request {
  std::string path;    // the target up to its "?", raw
  std::string query;   // the raw text after "?", GET only
  boost::json::value body;  // POST: the parsed body ({} when empty or unparsable)

  // The first value of a query parameter; a parameter with an empty value
  // counts as absent. Values are percent-decoded, "+" is a blank.
  std::optional<std::string> param(std::string_view name) const;
};

// The signed-in account behind a gate: what the gates and the routes need
// to know of the caller.
struct Caller {
  std::int64_t id = 0;
  std::string role;  // "rider", "driver" or "admin"
};

// The caller behind a gate, and the id/action of id paths.
struct Ctx {
  const Request& req;
  Caller caller;            // id 0 and no role for open routes
  std::int64_t id = 0;      // id paths: the segment after the fixed part
  std::string action;       // rows with an action: the segment after the id

  const boost::json::value& body() const { return req.body; }
  std::int64_t uid() const { return caller.id; }
  const std::string& role() const { return caller.role; }
};

// A route's work: given by the app, usually bound to what the route reaches.
using Handler = std::function<Reply(Ctx&)>;

}  // namespace cv::http
