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

// The contact list as the answer gives it, and as the store holds it: each
// account's id, e-mail address and number of ratings, in order.
std::vector<std::string> contacts_seen(Server& s, const std::string& token) {
  std::vector<std::string> seen;
  const bj::value answer = s.get("/api/contacts", token).json();
  for (const auto& c : answer.at("contacts").as_array())
    seen.push_back(std::to_string(c.at("id").as_int64()) + " " + std::string(c.at("email").as_string()) + " " +
                   std::to_string(c.at("rating_n").as_int64()));
  return seen;
}

std::vector<std::string> contacts_stored(Server& s, std::int64_t caller) {
  std::vector<std::string> stored;
  for (const auto& row : Db(s.db_path()).rows("SELECT id, email, rating_n FROM users WHERE role IN ('rider', 'driver') "
                                              "AND id <> " + std::to_string(caller) + " ORDER BY name, id"))
    stored.push_back(*row[0] + " " + *row[1] + " " + *row[2]);
  return stored;
}

// Every edit of users made outside the server shows in the next answer,
// whichever way the kept list catches up: on PostgreSQL by reading again
// only the accounts written since, or the whole list when an entry may have
// moved, come or gone, or the notes of the writes are no longer there.
TEST(ServicesContacts, EveryEditOutsideTheServerShowsInTheNextAnswer) {
  RouteServer s;
  const Account me = account(s, "rider", "me@x", "Mia");
  const std::string a = std::to_string(account(s, "rider", "a@x", "Ann").id);
  const std::string b = std::to_string(online_driver(s, s.admin_token(), "b@x", C_LAT, C_LON, "Bob").id);
  const std::string c = std::to_string(account(s, "rider", "c@x", "Cy").id);
  struct Case {
    const char* what;
    std::string sql;
  };
  std::vector<Case> cases{
      {"a rating", "UPDATE users SET rating_sum = rating_sum + 5, rating_n = rating_n + 1 WHERE id = " + b},
      {"an e-mail address", "UPDATE users SET email = 'ann@y' WHERE id = " + a},
      {"two accounts in one statement",
       "UPDATE users SET rating_sum = rating_sum + 3, rating_n = rating_n + 1 WHERE id IN (" + a + ", " + c + ")"},
      {"a name that moves its entry", "UPDATE users SET name = 'Zed' WHERE id = " + a},
      {"a role outside the list", "UPDATE users SET role = 'support' WHERE id = " + c},
      {"a role back into it", "UPDATE users SET role = 'rider' WHERE id = " + c},
      {"an id", "UPDATE users SET id = 9000 WHERE id = " + b},
      {"an account gone", "DELETE FROM users WHERE id = 9000"},
  };
  if (Db::is_postgres(s.db_path()))
    cases.push_back({"a write whose note was dropped",
                     "UPDATE users SET rating_n = rating_n + 1 WHERE id = " + a + "; DELETE FROM corvantis_user_writes"});
  ASSERT_EQ(contacts_seen(s, me.token), contacts_stored(s, me.id));
  for (const Case& k : cases) {
    Db(s.db_path()).exec(k.sql);
    EXPECT_EQ(contacts_seen(s, me.token), contacts_stored(s, me.id)) << k.what;
  }
}

}  // namespace
}  // namespace cv::test::mobility
