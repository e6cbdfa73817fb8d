// The contact list is kept encoded between requests: every answer must still
// be what the store holds for that caller at that moment.
#include "support/trips_support.h"
#include "support/route_server.h"

namespace cv::test::mobility {
namespace {

std::vector<std::int64_t> contact_ids(Server& s, const std::string& token) {
  Response r = s.get("/api/contacts", token);
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<std::int64_t> ids;
  const bj::value answer = r.json();
  for (const auto& c : answer.at("contacts").as_array()) ids.push_back(c.at("id").as_int64());
  return ids;
}

bj::object contact(Server& s, const std::string& token, std::int64_t id) {
  const bj::value answer = s.get("/api/contacts", token).json();
  for (const auto& c : answer.at("contacts").as_array())
    if (c.at("id").as_int64() == id) return c.as_object();
  ADD_FAILURE() << "no contact " << id;
  return {};
}

TEST(ServicesContacts, FollowNewAccountsAndRatingsAndKeepTiesInTableOrder) {
  RouteServer s;
  const std::string admin = s.admin_token();
  Account r = account(s, "rider", "r@x", "Sam");
  Account d = online_driver(s, admin, "d@x", C_LAT, C_LON, "Sam");
  Account al = account(s, "rider", "al@x", "Al");
  // Each caller is left out; names that tie keep the order the accounts were made in.
  EXPECT_EQ(contact_ids(s, r.token), (std::vector<std::int64_t>{al.id, d.id}));
  EXPECT_EQ(contact_ids(s, al.token), (std::vector<std::int64_t>{r.id, d.id}));
  EXPECT_EQ(contact_ids(s, admin), (std::vector<std::int64_t>{al.id, r.id, d.id}));

  // A new account is in the next answer.
  Account late = account(s, "driver", "late@x", "Sam");
  EXPECT_EQ(contact_ids(s, al.token), (std::vector<std::int64_t>{r.id, d.id, late.id}));

  // So is a rating.
  EXPECT_TRUE(contact(s, al.token, d.id).at("rating").is_null());
  std::int64_t id = request_trip(s, r.token, P_LAT, P_LON, D_LAT, D_LON).json().at("id").as_int64();
  for (const char* step : {"accept", "arrived", "start", "complete"}) ASSERT_EQ(act(s, id, step, d.token).status, 200);
  ASSERT_EQ(act(s, id, "rate", r.token, R"({"stars": 4})").status, 200);
  bj::object rated = contact(s, al.token, d.id);
  EXPECT_EQ(rated.at("rating"), 4.0);
  EXPECT_EQ(rated.at("rating_n"), 1);

  // And a write by another process on the same file.
  Db(s.db_path()).exec("UPDATE users SET name='Zoe' WHERE id=" + std::to_string(r.id));
  EXPECT_EQ(contact_ids(s, al.token), (std::vector<std::int64_t>{d.id, late.id, r.id}));

  // On PostgreSQL also from a session whose search path does not name the
  // store's schema: the edit names the table with its schema, and the
  // database's count of writes to users still moves.
  if (const auto base = test_postgres(); base && Db::is_postgres(s.db_path())) {
    const std::string schema = Db(s.db_path()).text("SELECT current_schema()");
    Db(*base).exec("UPDATE " + schema + ".users SET name='Aaron' WHERE id=" + std::to_string(late.id));
    EXPECT_EQ(contact_ids(s, al.token), (std::vector<std::int64_t>{late.id, d.id, r.id}));
  }
}

}  // namespace
}  // namespace cv::test::mobility
