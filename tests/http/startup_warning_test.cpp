// The start-up warning on standard error while the administrator account has
// the built-in default password; the start-up line stays as it is.
#include "support/trips_support.h"

#include "accounts/accounts.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::test {
namespace {

bool warned(const TestServer& s) {
  return s.stderr_text().find(accounts::DEFAULT_ADMIN_PASSWORD_WARNING) != std::string::npos;
}

TEST(Startup, WarnsWhileTheAdministratorHasTheDefaultPassword) {
  // A new database with the default setting: warned before the start-up line.
  TestServer plain;
  EXPECT_EQ(plain.startup_line(), "corvantis v0 listening on :" + std::to_string(plain.port()) + "  db=" +
                                      plain.db_path());
  EXPECT_TRUE(warned(plain)) << plain.stderr_text();

  // A password of one's own: no warning (it would have come before the line).
  ServerOptions own;
  own.env["CORVANTIS_ADMIN_PASSWORD"] = "a-password-of-ones-own";
  TestServer mine(own);
  EXPECT_FALSE(warned(mine)) << mine.stderr_text();

  // A restart with another setting: the stored password is still the default,
  // and the check of the stored hash says so once the server listens.
  const std::string db = plain.db_path();
  plain.stop();
  ServerOptions again;
  again.use_existing_db = true;
  again.db_path = db;
  again.env["CORVANTIS_ADMIN_PASSWORD"] = "a-password-too-late";
  TestServer restarted(again);
  EXPECT_TRUE(mobility::eventually([&] { return warned(restarted); }, 30000)) << restarted.stderr_text();
  EXPECT_EQ(restarted.startup_line(), "corvantis v0 listening on :" + std::to_string(restarted.port()) +
                                          "  db=" + db);
}

}  // namespace
}  // namespace cv::test
