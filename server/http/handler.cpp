/*
 * Answers a request by walking routing.routes in order. The first route whose method is equal and
 * whose path rule matches is taken, its gate is checked through the token lookup, its id and
 * action segments are read into Ctx, and then its handler runs. Every failure (an ApiError from a
 * gate or a handler, any std::exception, anything else thrown) is caught in handle() and returned
 * as a JSON reply. Handled records the route before the gate runs, so a 401 or 403 still names the
 * route that refused.
 */
#include "http/handler.h"

#include "json/json_read.h"
#include "json/values.h"

#include <boost/json.hpp>

namespace cv::http {
namespace {

// Gates that need no particular role, such as SignedIn, fall to the default and return null, so
// need() checks sign-in only.
const char* role_name(Gate g) {
  switch (g) {
    case Gate::Rider: return "rider";
    case Gate::Driver: return "driver";
    case Gate::Admin: return "admin";
    default: return nullptr;
  }
}

// The account behind "Bearer <token>", if any.
std::optional<Caller> auth(const Routing& routing, std::string_view authorization) {
  constexpr std::string_view SCHEME = "Bearer ";
  // The scheme is compared with case, so "Basic ..." or "bearer ..." is refused. "Bearer " with
  // nothing after it passes an empty token to the lookup.
  if (authorization.substr(0, SCHEME.size()) != SCHEME) return std::nullopt;
  return routing.user_for_token(authorization.substr(SCHEME.size()));
}

// The sign-in and role gate: the caller's account, or the gate's refusal.
Caller need(const Routing& routing, std::string_view authorization, Gate gate) {
  auto caller = auth(routing, authorization);
  // A missing header, another scheme and a token the lookup does not know all end here as 401.
  if (!caller) fail(401, "AUTH_REQUIRED");
  if (const char* role = role_name(gate)) {
    if (caller->role != role) throw ApiError(403, "ROLE_FORBIDDEN", "need", role);
  }
  return std::move(*caller);
}

// An IdThen path's parts around its "*", and the id segment between them in
// a path it matches (empty when it does not match).
std::string_view id_between(const Route& r, std::string_view path) {
  const auto star = r.path.find('*');
  const std::string_view before = r.path.substr(0, star), after = r.path.substr(star + 1);
  // The size check demands at least one character between the two parts. "/item//offer" is 12
  // characters against 6 + 6, so it gives empty.
  if (path.size() <= before.size() + after.size() || !path.starts_with(before) || !path.ends_with(after)) return {};
  std::string_view id = path.substr(before.size(), path.size() - before.size() - after.size());
  return id.find('/') == std::string_view::npos ? id : std::string_view{};
}

// Id, IdAction and Static need only the fixed prefix, so anything after it matches, even nothing.
// Segment needs exactly one non-empty segment with no further '/'.
bool matches(const Route& r, std::string_view path) {
  if (r.match == Match::Exact) return path == r.path;
  if (r.match == Match::IdThen) return !id_between(r, path).empty();
  if (path.substr(0, r.path.size()) != r.path) return false;
  if (r.match == Match::Segment) {
    std::string_view rest = path.substr(r.path.size());
    return !rest.empty() && rest.find('/') == std::string_view::npos;
  }
  return true;
}

// The id segment and the action segment that follow the fixed part.
void read_segments(const Route& r, std::string_view path, Ctx& c) {
  if (r.match == Match::IdThen) {
    // A non-integer id throws out of to_int and becomes a 500 in handle().
    c.id = json::to_int(id_between(r, path));
    return;
  }
  if (r.match == Match::Segment) {
    c.action = std::string(path.substr(r.path.size()));
    return;
  }
  std::string_view rest = path.substr(r.path.size());
  auto slash = rest.find('/');
  // The id is the text up to the next '/'. For "/item//offer" the Id route reads "" and fails with
  // "not an integer: ''". For "/item/5/accept/more" with IdAction, the id is 5 and the action is
  // "accept"; later segments are ignored.
  c.id = json::to_int(rest.substr(0, slash));
  if (r.match == Match::IdAction && slash != std::string_view::npos) {
    std::string_view after = rest.substr(slash + 1);
    c.action = std::string(after.substr(0, after.find('/')));
  }
}

Reply server_error(std::string_view what) {
  boost::json::object o;
  o["error"] = "SERVER";
  o["detail"] = json::cut(what, 200);
  return json_reply(500, o);
}

}  // namespace

boost::json::value read_body(std::string_view bytes) {
  if (bytes.empty()) return boost::json::object();
  auto v = json::parse(bytes);
  if (!v) return boost::json::object();
  return std::move(*v);
}

Reply handle(const Routing& routing, std::string_view method, std::string_view target,
             std::string_view authorization, std::string_view body, Handled* handled) {
  Request req;
  auto qmark = target.find('?');
  req.path = std::string(target.substr(0, qmark));
  // The query is kept only for GET, and the body is read only for POST, so a POST's query and a
  // GET's body never reach the route.
  if (method == "GET" && qmark != std::string_view::npos) req.query = std::string(target.substr(qmark + 1));
  if (method == "POST") req.body = read_body(body);
  try {
    for (const Route& r : routing.routes) {
      if (r.method != method || !matches(r, req.path)) continue;
      Ctx c{req, {}, 0, {}};
      // Recorded before the gate so that refused requests are still counted against their route.
      if (handled) handled->route = &r;
      if (r.gate != Gate::Open) c.caller = need(routing, authorization, r.gate);
      // Set only after the gate passes, so it stays 0 for Open routes and for refused callers.
      if (handled) handled->account = c.caller.id;
      if (r.match != Match::Exact && r.match != Match::Static) read_segments(r, req.path, c);
      return r.handler(c);
    }
    // No route matched. fail() leaves the try block, and the catches below turn its error into the
    // 404 NOT_FOUND envelope.
    fail(404, "NOT_FOUND");
  } catch (const ApiError& e) {
    return json_reply(e.status, e.envelope);
  } catch (const std::exception& e) {
    // The exception's message goes to the client, cut by server_error to 200 characters.
    return server_error(e.what());
  } catch (...) {
    return server_error("unexpected failure");
  }
}

}  // namespace cv::http
