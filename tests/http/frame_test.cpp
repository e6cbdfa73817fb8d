#include "support/test_server.h"

#include <gtest/gtest.h>

namespace cv::test {
namespace {

TEST(Frame, HealthAnswersWithoutSignIn) {
  TestServer s;
  Response r = s.get("/api/health");
  EXPECT_EQ(r.status, 200);
  auto j = r.json();
  EXPECT_EQ(j.at("ok"), true);
  EXPECT_EQ(j.at("service"), "corvantis-v0");
  EXPECT_TRUE(j.at("time").is_double());
}

}  // namespace
}  // namespace cv::test
