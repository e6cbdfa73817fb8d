// Registration, sign-in, /api/me and the administrator seed against the real binary.
#include "support/shared_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "store/store.h"

#include <filesystem>
#include <regex>

#include <unistd.h>

namespace cv::test {
namespace {

// Parses a JSON literal into a boost::json value; a malformed literal throws from
// boost::json::parse and fails the case.
boost::json::value J(const char* text) { return boost::json::parse(text); }

// Every case here reaches its server through s(), and each case registers addresses that no other
// case here uses.
class Accounts : public SharedServer {};

TEST_F(Accounts, RegistrationRefusalsInStepOrder) {
  s().signup("rider", "taken@example.com");
  // The table follows the order of the checks: role first, then email and password, then the
  // address already taken. {"email": "a@x"} lacks both role and password and still gets the role
  // code, so the role is judged first; "Rider" is refused, so the role must match exactly.
  struct Case {
    const char* body;
    int status;
    const char* code;
  } cases[] = {
      {R"({"role": "admin", "email": "a@x", "password": "12345678"})", 400, "ROLE_MUST_BE_RIDER_OR_DRIVER"},
      {R"({"role": "Rider", "email": "a@x", "password": "12345678"})", 400, "ROLE_MUST_BE_RIDER_OR_DRIVER"},
      {R"({"email": "a@x"})", 400, "ROLE_MUST_BE_RIDER_OR_DRIVER"},
      {R"({"role": "rider", "email": "a@x", "password": "1234567"})", 400, "EMAIL_AND_PASSWORD_8_PLUS_REQUIRED"},
      {R"({"role": "rider", "email": "a@x", "password": "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})", 400,
       "EMAIL_AND_PASSWORD_8_PLUS_REQUIRED"},
      {R"({"role": "rider", "email": "a@x", "password": 1234567})", 400, "EMAIL_AND_PASSWORD_8_PLUS_REQUIRED"},
      {R"({"role": "rider", "email": "", "password": "12345678"})", 400, "EMAIL_AND_PASSWORD_8_PLUS_REQUIRED"},
      {R"({"role": "rider", "email": [], "password": "12345678"})", 400, "EMAIL_AND_PASSWORD_8_PLUS_REQUIRED"},
      {R"({"role": "rider", "email": "a@x", "password": null})", 400, "EMAIL_AND_PASSWORD_8_PLUS_REQUIRED"},
      {R"({"role": "driver", "email": "taken@example.com", "password": "12345678"})", 409, "EMAIL_TAKEN"},
  };
  // Seven "é" are 7 characters but 14 bytes in UTF-8, and they are refused, so the 8-character
  // minimum does not count bytes; the number 1234567 is refused for its 7 digits.
  for (const auto& c : cases) {
    Response r = s().post("/api/register", std::string(c.body));
    EXPECT_EQ(r.status, c.status) << c.body;
    // The whole body is compared, so the error envelope must be exactly {"error": "CODE"} with
    // this spacing.
    EXPECT_EQ(r.body, std::string(R"({"error": ")") + c.code + "\"}") << c.body;
  }
  // A null name fails the store's NOT NULL: 500, and no account is left behind.
  Response r = s().post("/api/register", std::string(R"({"role": "rider", "email": "nn@x", "password": "12345678", "name": null})"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(s().post("/api/login", J(R"({"email": "nn@x", "password": "12345678"})")).status, 401);
}

TEST_F(Accounts, RegistrationStoresWhatWasSent) {
  Response r = s().post("/api/register", J(R"({"role": "rider", "email": "Case@x", "password": "12345678"})"));
  ASSERT_EQ(r.status, 201);
  // The 201 body must hold a 43-character token of letters, digits, '_' and '-', the default name
  // "User" when none is sent, no rating yet, and the address with its capital C as sent.
  EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(\{"token": "[A-Za-z0-9_-]{43}", "user": \{"id": \d+, "role": "rider", "name": "User", "email": "Case@x", "rating": null, "rating_n": 0\}\})")))
      << r.body;
  // Addresses compare byte for byte: another case is another account.
  EXPECT_EQ(s().post("/api/register", J(R"({"role": "rider", "email": "case@x", "password": "12345678", "name": ""})")).status, 201);
  // Signing in as case@x and reading /api/me shows that an empty name is stored as sent, not
  // replaced by the default "User".
  auto me = s().get("/api/me", std::string(s().post("/api/login", J(R"({"email": "case@x", "password": "12345678"})")).json().at("token").as_string()));
  EXPECT_EQ(me.json().at("name"), "");
  // A numeric password counts by its decimal text.
  EXPECT_EQ(s().post("/api/register", J(R"({"role": "rider", "email": "num@x", "password": 12345678})")).status, 201);
  // Signing in with the string "12345678" succeeds, so the password registered as the number
  // 12345678 was stored as its decimal text.
  EXPECT_EQ(s().post("/api/login", J(R"({"email": "num@x", "password": "12345678"})")).status, 200);
}

TEST_F(Accounts, DriversStartAtTheCentreOfTheMap) {
  auto reg = s().post("/api/register", J(R"({"role": "driver", "email": "d1@x", "password": "12345678"})")).json();
  std::string token(reg.at("token").as_string());
  Response me = s().get("/api/me", token);
  ASSERT_EQ(me.status, 200);
  // The back-reference \1 requires driver.user_id to equal the account's id; with no vehicle or
  // plate sent, the driver gets "Sedan" and "DEMO", offline, unsubscribed, autodrive off, at fixed
  // coordinates, and pos_at must be a decimal number.
  std::regex shape(R"(\{"id": (\d+), "role": "driver", "name": "User", "email": "d1@x", "rating": null, "rating_n": 0, "driver": \{"user_id": \1, "vehicle": "Sedan", "plate": "DEMO", "online": 0, "subscribed": 0, "sub_until": null, "lat": 39.1729895, "lon": -77.194141, "heading": 0.0, "autodrive": 0, "pos_at": \d+\.\d+, "rating_note": null\}\})");
  EXPECT_TRUE(std::regex_match(me.body, shape)) << me.body;
  // Empty vehicle and plate stay empty, so the defaults apply only when the fields are absent.
  auto empty = s().post("/api/register", J(R"({"role": "driver", "email": "d2@x", "password": "12345678", "vehicle": "", "plate": ""})")).json();
  auto me2 = s().get("/api/me", std::string(empty.at("token").as_string())).json();
  EXPECT_EQ(me2.at("driver").at("vehicle"), "");
  EXPECT_EQ(me2.at("driver").at("plate"), "");
  // Riders and the administrator get no "driver" member.
  EXPECT_FALSE(s().get("/api/me", s().signup("rider", "r1@x")).json().as_object().contains("driver"));
  EXPECT_FALSE(s().get("/api/me", s().admin_token()).json().as_object().contains("driver"));
}

TEST_F(Accounts, SignIn) {
  s().signup("rider", "login@x");
  Response wrong = s().post("/api/login", J(R"({"email": "login@x", "password": "wrong-password"})"));
  Response nobody = s().post("/api/login", J(R"({"email": "nobody@x", "password": "password123"})"));
  Response absent = s().post("/api/login", J(R"({"password": "password123"})"));
  // A wrong password, an unknown address and a missing address all get the same 401 body, so the
  // answer does not tell which part failed.
  for (const auto& r : {wrong, nobody, absent}) {
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error": "BAD_CREDENTIALS"})");
  }
  auto a = s().post("/api/login", J(R"({"email": "login@x", "password": "password123"})")).json();
  auto b = s().post("/api/login", J(R"({"email": "login@x", "password": "password123"})")).json();
  // Two sign-ins of one account get different tokens, and both still open /api/me afterwards: the
  // second sign-in does not end the first.
  EXPECT_NE(a.at("token"), b.at("token"));
  EXPECT_EQ(s().get("/api/me", std::string(a.at("token").as_string())).status, 200);
  EXPECT_EQ(s().get("/api/me", std::string(b.at("token").as_string())).status, 200);
  // The administrator is seeded at start with these settings and the name "Dispatch Admin".
  auto admin = s().post("/api/login", J(R"({"email": "admin@corvantis.local", "password": "ResetNow!7381"})")).json();
  EXPECT_EQ(admin.at("user").at("role"), "admin");
  EXPECT_EQ(admin.at("user").at("name"), "Dispatch Admin");
}

// Start-up: settings, failures before the start-up line, the seed at restarts.
TEST(Startup, LineAndDefaults) {
  TestServer s;
  // The line carries two spaces before "db=", and the path is given as the server reports it.
  EXPECT_EQ(s.startup_line(), "corvantis v0 listening on :" + std::to_string(s.port()) + "  db=" + s.db_path());
}

TEST(Startup, FailuresEndTheProcessBeforeTheLine) {
  std::string db = "/tmp/corvantis-startup-" + std::to_string(::getpid()) + ".db";
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    const char* err;
  } cases[] = {
      {{{"CORVANTIS_PORT", ""}}, "CORVANTIS_PORT"},
      {{{"CORVANTIS_PORT", "eighty"}}, "CORVANTIS_PORT"},
      {{{"CORVANTIS_SIM_SPEED", ""}}, "CORVANTIS_SIM_SPEED"},
      {{{"CORVANTIS_SIM_SPEED", "fast"}}, "CORVANTIS_SIM_SPEED"},
      {{{"CORVANTIS_OFFER_SECONDS", "-5"}}, "CORVANTIS_OFFER_SECONDS"},
      {{{"CORVANTIS_DISPATCH", "nearest"}}, "CORVANTIS_DISPATCH"},
      {{{"CORVANTIS_DB", "/nonexistent-dir/x/y.db"}}, "database"},
  };
  for (auto& c : cases) {
    // Defaults fill only the settings a case leaves out, so each case has exactly one bad setting.
    if (!c.env.count("CORVANTIS_DB")) c.env["CORVANTIS_DB"] = db;
    if (!c.env.count("CORVANTIS_PORT")) c.env["CORVANTIS_PORT"] = "1";  // never reached
    RunResult r = run_to_exit(c.env);
    // A failure must end the process with a nonzero status before anything reaches standard
    // output, and its error must name the setting at fault.
    EXPECT_NE(r.exit_code, 0) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Removes the SQLite file and its -wal and -shm files, which a case may have created before it
  // failed.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
}

TEST(Startup, BadPortStillSeedsAndRestartsSeedNothingTwice) {
  TestServer first;
  std::string db = first.db_path();
  first.stop();
  // A bad port fails after the seeds, so nothing changes at the next start.
  RunResult bad = run_to_exit({{"CORVANTIS_DB", db}, {"CORVANTIS_PORT", "x"},
                               {"CORVANTIS_ADMIN_EMAIL", "other@corvantis.local"}});
  EXPECT_NE(bad.exit_code, 0);
  ServerOptions again;
  again.use_existing_db = true;
  again.db_path = db;
  again.env["CORVANTIS_ADMIN_PASSWORD"] = "another-password";
  TestServer second(again);
  // The address from the failed run does not sign in, so that run did not replace the
  // administrator seeded by the first start.
  EXPECT_EQ(second.post("/api/login", J(R"({"email": "other@corvantis.local", "password": "ResetNow!7381"})")).status, 401);
  // The new password does not take over the administrator already in the database.
  EXPECT_EQ(second.post("/api/login", J(R"({"email": "admin@corvantis.local", "password": "another-password"})")).status, 401);
  second.admin_token();  // the first settings still hold
}

TEST(Startup, AdminEmailHeldByARiderStopsStartUp) {
  // A database whose only account is a rider holding the administrator's address.
  std::string db = "/tmp/corvantis-clash-" + std::to_string(::getpid()) + ".db";
  // Removes a file left by an earlier run, so the Store below starts on a new file.
  std::remove(db.c_str());
  {
    // The Store is destroyed at the end of the block, before the server opens the same file.
    cv::Store store(db);
    store.q("INSERT INTO users(role, name, email, pw) VALUES ('rider', 'R', 'boss@corvantis.local', 'x$y')");
  }
  RunResult r = run_to_exit({{"CORVANTIS_DB", db}, {"CORVANTIS_PORT", "1"},
                             {"CORVANTIS_ADMIN_EMAIL", "boss@corvantis.local"}});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // The start fails on the address already held by the rider: its standard error carries the
  // database's UNIQUE error.
  EXPECT_NE(r.err.find("UNIQUE"), std::string::npos) << r.err;
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
}

TEST(Startup, MissingRoadDataStopsStartUp) {
  PlatformCopy copy;
  const std::string& dir = copy.dir;
  // Only the copy loses its road data.
  std::filesystem::remove(dir + "/data/roads.json");
  RunResult r = run_to_exit({{"CORVANTIS_DB", dir + "/x.db"}, {"CORVANTIS_PORT", "1"}}, 10000, dir);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("roads.json"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.db"));  // the store is opened only after the road data
}

TEST(Startup, FindsItsFilesFromAnyWorkingDirectory) {
  PlatformCopy copy;
  const std::string& dir = copy.dir;
  // Default database beside the program; started from another directory.
  std::string cwd = std::filesystem::current_path();
  // From "/", any file looked up relative to the working directory would be missed, so the server
  // must find its files from the platform folder.
  std::filesystem::current_path("/");
  ServerOptions o;
  o.platform = dir;
  // With CORVANTIS_DB left unset, the server falls back to its default database in the platform
  // folder, as the start-up line below shows.
  o.env["CORVANTIS_DB"] = std::nullopt;
  {
    TestServer s(o);
    EXPECT_EQ(s.startup_line(), "corvantis v0 listening on :" + std::to_string(s.port()) +
                                    "  db=" + server_path_form(dir + "/corvantis.db"));
    EXPECT_EQ(s.get("/rider").status, 200);
    EXPECT_EQ(s.get("/api/mapdata").status, 200);
  }
  // Restores the working directory for the cases that follow; the database file is still in the
  // platform folder after the server has ended.
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir + "/corvantis.db"));
}

}  // namespace
}  // namespace cv::test
