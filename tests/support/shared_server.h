// A fixture whose tests share one server, started once for the suite.
#pragma once

#include "support/test_server.h"

#include <gtest/gtest.h>

namespace cv::test {

class SharedServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static TestServer& s() { return *server_; }

 private:
  static inline TestServer* server_ = nullptr;
};

}  // namespace cv::test
