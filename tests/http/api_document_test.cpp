// The program answers the API's description as the build made it (the
// Windows program too, when these tests run against it under Wine).
#include "support/test_server.h"

#include "app/api_document.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace cv::test {
namespace {

TEST(ApiDocumentServed, TheProgramAnswersTheBuiltBytes) {
  TestServer s;
  Response r = s.get("/api/openapi.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, app::api_document());
  EXPECT_EQ(boost::json::parse(r.body).at("openapi"), "3.1.0");
}

}  // namespace
}  // namespace cv::test
