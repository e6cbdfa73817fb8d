// What the frame needs to answer requests: a table of routes, each with its
// method, path rule and gate, tried in table order, and the sign-in lookup
// behind the gates. The frame holds neither; whoever starts the listener
// hands both over (see app/route_table.h).
#pragma once

#include "http/route_io.h"

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace cv::http {

enum class Match {
  Exact,   // the path itself, character for character
  Id,      // the fixed part, then an id segment (further segments ignored)
  IdAction,// the fixed part, an id segment and an action segment
  Static,  // every path below /static/
  IdThen,  // a path with "*" for its id segment ("/api/trip/*/offer"): the
           // text before it, an id segment, then the rest exactly
  Segment, // the fixed part, then one last non-empty segment, handed to the
           // route as Ctx::action (a token in a link)
};

enum class Gate { Open, SignedIn, Rider, Driver, Admin };

struct Route {
  std::string_view method;
  std::string_view path;  // for Id/IdAction/Static/Segment: the fixed part with its final "/"
  Match match;
  Gate gate;
  Handler handler;
};

// Where a request runs. On its connection's I/O thread it costs no hop but
// holds up that thread's other connections while it runs, so requests that
// may wait (for the store's write lock) or compute long go to a pool.
enum class RunsOn {
  IoThread,  // quick and never waiting: the common reads
  Workers,   // may wait or take milliseconds: writes, large reports
  Hashers,   // hashes a password: tens of milliseconds of a core
};

// The routes in the order they are tried, the caller a bearer token signs
// in (nothing for an unknown token), and where a request of a method and path
// runs (everything on its I/O thread when not given). The routes' storage
// outlives every connection; user_for_token may be called on any I/O or
// worker thread.
struct Routing {
  std::span<const Route> routes;
  std::function<std::optional<Caller>(std::string_view token)> user_for_token;
  std::function<RunsOn(std::string_view method, std::string_view path)> runs_on = {};
};

}  // namespace cv::http
