// The API's description against the route table it describes: every route
// of the table has its path and method in the document, and the document
// names no other; paths that ignore further segments say so.
#include "support/route_server.h"

#include "app/api_document.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace cv::test {
namespace {

// A table row in the document's path form: the id, action, name and token
// segments as parameters, and whether further segments are ignored (the
// document's "x-further-segments").
std::string documented_path(const http::Route& r) {
  std::string path(r.path);
  switch (r.match) {
    case http::Match::Exact: return path;
    case http::Match::Id: return path + "{id} (further segments ignored)";
    case http::Match::IdAction: return path + "{id}/{action} (further segments ignored)";
    case http::Match::Static: return path + "{name} (further segments ignored)";
    case http::Match::IdThen: return path.replace(path.find('*'), 1, "{id}");
    case http::Match::Segment: return path + "{token}";
  }
  return path;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "\n  " + i;
  return out;
}

TEST(ApiDocument, NamesEveryRouteOfTheTableAndNoOther) {
  RouteServer s;
  std::set<std::string> table;
  for (const http::Route& r : s.app().routes()) table.insert(lower(r.method) + " " + documented_path(r));

  std::set<std::string> documented;
  const auto doc = boost::json::parse(app::api_document());
  for (const auto& [path, item] : doc.at("paths").as_object()) {
    const auto* further = item.as_object().if_contains("x-further-segments");
    const std::string form = std::string(path) + (further && *further == "ignored" ? " (further segments ignored)" : "");
    for (const auto& [method, operation] : item.as_object())
      if (method == "get" || method == "post" || method == "put" || method == "delete" || method == "patch")
        documented.insert(std::string(method) + " " + form);
  }

  std::set<std::string> missing, extra;
  for (const auto& t : table)
    if (!documented.contains(t)) missing.insert(t);
  for (const auto& d : documented)
    if (!table.contains(d)) extra.insert(d);
  EXPECT_TRUE(missing.empty()) << "routes of the table that docs/openapi.yaml lacks:" << joined(missing);
  EXPECT_TRUE(extra.empty()) << "paths of docs/openapi.yaml that no route serves:" << joined(extra);
  EXPECT_EQ(doc.at("openapi"), "3.1.0");
}

}  // namespace
}  // namespace cv::test
