// The handler on a routing of its own: the first route whose method and path
// rule match answers, behind its gate as the given token lookup decides, with
// the id and action segments read; every failure comes back in the error
// envelope.
#include "http/handler.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace cv::http {
namespace {

// What the route saw of the request.
Reply echo(Ctx& c) {
  boost::json::object o;
  o["path"] = c.req.path;
  o["query"] = c.req.query;
  o["body"] = c.body();
  o["user"] = c.caller.id == 0 ? boost::json::value() : boost::json::value(c.caller.id);
  o["id"] = c.id;
  o["action"] = c.action;
  return json_reply(200, o);
}
Reply first(Ctx&) { return json_reply(200, "first"); }
Reply second(Ctx&) { return json_reply(200, "second"); }
Reply refuses(Ctx&) { fail(409, "TAKEN"); }
Reply breaks(Ctx&) { throw std::runtime_error("broken"); }

const std::vector<Route> ROUTES = {
    {"GET", "/open", Match::Exact, Gate::Open, echo},
    {"GET", "/mine", Match::Exact, Gate::SignedIn, echo},
    {"GET", "/riders", Match::Exact, Gate::Rider, echo},
    {"GET", "/item/*/offer", Match::IdThen, Gate::Open, first},
    {"GET", "/link/", Match::Segment, Gate::Open, echo},
    {"GET", "/item/", Match::Id, Gate::Open, echo},
    {"POST", "/item/", Match::IdAction, Gate::Open, echo},
    {"GET", "/twice", Match::Exact, Gate::Open, first},
    {"GET", "/twice", Match::Exact, Gate::Open, second},
    {"POST", "/taken", Match::Exact, Gate::Open, refuses},
    {"POST", "/broken", Match::Exact, Gate::Open, breaks},
};

std::optional<Caller> lookup(std::string_view token) {
  if (token == "rider-token") return Caller{7, "rider"};
  if (token == "driver-token") return Caller{8, "driver"};
  return std::nullopt;
}

TEST(Handler, AnswersFromTheRoutingItIsGiven) {
  const Routing routing{ROUTES, lookup};
  struct Case {
    const char* method;
    const char* target;
    const char* authorization;
    const char* body;
    int status;
    const char* answer;  // compared as JSON
  } cases[] = {
      {"GET", "/open?a=1&b", "", "", 200,
       R"({"path": "/open", "query": "a=1&b", "body": null, "user": null, "id": 0, "action": ""})"},
      {"GET", "/twice", "", "", 200, R"("first")"},
      // The gates, with the lookup given.
      {"GET", "/mine", "", "", 401, R"({"error": "AUTH_REQUIRED"})"},
      {"GET", "/mine", "Bearer unknown", "", 401, R"({"error": "AUTH_REQUIRED"})"},
      {"GET", "/mine", "Bearer ", "", 401, R"({"error": "AUTH_REQUIRED"})"},
      {"GET", "/mine", "Basic rider-token", "", 401, R"({"error": "AUTH_REQUIRED"})"},
      {"GET", "/mine", "Bearer driver-token", "", 200,
       R"({"path": "/mine", "query": "", "body": null, "user": 8, "id": 0, "action": ""})"},
      {"GET", "/riders", "Bearer driver-token", "", 403, R"({"error": "ROLE_FORBIDDEN", "need": "rider"})"},
      {"GET", "/riders", "", "", 401, R"({"error": "AUTH_REQUIRED"})"},
      {"GET", "/riders", "Bearer rider-token", "", 200,
       R"({"path": "/riders", "query": "", "body": null, "user": 7, "id": 0, "action": ""})"},
      // Id paths: further segments ignored, or read as the action.
      {"GET", "/item/12/more", "", "", 200,
       R"({"path": "/item/12/more", "query": "", "body": null, "user": null, "id": 12, "action": ""})"},
      {"POST", "/item/5/accept/more?x=1", "", R"({"a": 1})", 200,
       R"({"path": "/item/5/accept/more", "query": "", "body": {"a": 1}, "user": null, "id": 5, "action": "accept"})"},
      {"POST", "/item/5", "", "not json", 200,
       R"({"path": "/item/5", "query": "", "body": {}, "user": null, "id": 5, "action": ""})"},
      // A path with an id in its middle; a last segment handed over as the action.
      {"GET", "/item/12/offer", "", "", 200, R"("first")"},
      {"GET", "/item/12/offer/x", "", "", 200,
       R"({"path": "/item/12/offer/x", "query": "", "body": null, "user": null, "id": 12, "action": ""})"},
      {"GET", "/item//offer", "", "", 500, R"({"error": "SERVER", "detail": "not an integer: ''"})"},
      {"GET", "/link/Ab-_9", "", "", 200,
       R"({"path": "/link/Ab-_9", "query": "", "body": null, "user": null, "id": 0, "action": "Ab-_9"})"},
      {"GET", "/link/", "", "", 404, R"({"error": "NOT_FOUND"})"},
      {"GET", "/link/a/b", "", "", 404, R"({"error": "NOT_FOUND"})"},
      // No route, a refusal, a failure.
      {"GET", "/nowhere", "", "", 404, R"({"error": "NOT_FOUND"})"},
      {"POST", "/open", "", "", 404, R"({"error": "NOT_FOUND"})"},
      {"POST", "/taken", "", "", 409, R"({"error": "TAKEN"})"},
      {"POST", "/broken", "", "", 500, R"({"error": "SERVER", "detail": "broken"})"},
  };
  for (const auto& c : cases) {
    Reply r = handle(routing, c.method, c.target, c.authorization, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.ctype, "application/json") << c.method << " " << c.target;
    EXPECT_EQ(boost::json::parse(r.body), boost::json::parse(c.answer))
        << c.method << " " << c.target << ": " << r.body;
  }
}

// A lookup that fails is a failure of the request, not of the handler.
TEST(Handler, AFailingLookupIsAServerError) {
  const Routing routing{ROUTES,
                        [](std::string_view) -> std::optional<Caller> { throw std::runtime_error("no store"); }};
  Reply r = handle(routing, "GET", "/mine", "Bearer rider-token", "");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(boost::json::parse(r.body), boost::json::parse(R"({"error": "SERVER", "detail": "no store"})"));
}

}  // namespace
}  // namespace cv::http
