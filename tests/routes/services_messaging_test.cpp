/*
 * Covers the contacts list, the conversation between two accounts, and sending, through the
 * message routes. Contacts are the other riders and drivers, sorted by byte order. A conversation
 * is the newest 100 messages between the pair, returned oldest first. A sent body is stored as
 * text cut to 2000 code points, and non-string JSON is kept in its serialized form. conversation
 * also asserts a 200 answer, and send folds status and body into one string.
 */
#include "support/services_support.h"
#include "support/route_server.h"

namespace cv::test::services {
namespace {

boost::json::value conversation(Server& s, const std::string& token, const std::string& other) {
  Response r = s.get("/api/messages/" + other, token);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

std::string send(Server& s, const std::string& token, const std::string& body) {
  Response r = s.post("/api/messages", body, token);
  return std::to_string(r.status) + " " + r.body;
}

TEST(ServicesMessaging, ContactsHoldRidersAndDriversButTheCallerInByteOrder) {
  RouteServer s;
  std::string me = s.signup("rider", "me@x", "Mia");
  s.signup("rider", "anna@x", "anna");
  s.signup("driver", "zed@x", "Zed");
  s.signup("rider", "bob@x", "Bob");
  s.admin_token();
  Response r = s.get("/api/contacts", me);
  ASSERT_EQ(r.status, 200);
  auto contacts = r.json().at("contacts").as_array();
  std::vector<std::string> names;
  for (const auto& c : contacts) names.emplace_back(c.at("name").as_string());
  // Byte order puts capitals first, so "anna" follows "Zed"; the caller "Mia" and the admin
  // account are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Zed", "anna"}));
  EXPECT_EQ(keys(contacts[0]), "id,role,name,email,rating,rating_n");
  EXPECT_EQ(contacts[0].at("email"), "bob@x");
  // Bob has no ratings, so rating is null rather than zero.
  EXPECT_TRUE(contacts[0].at("rating").is_null());
  // The administrator gets a list too, without itself.
  EXPECT_EQ(s.get("/api/contacts", s.admin_token()).json().at("contacts").as_array().size(), 4u);
}

TEST(ServicesMessaging, ConversationIsTheNewestHundredOldestFirst) {
  RouteServer s;
  std::string a = s.signup("rider", "a@x", "A");
  std::string b = s.signup("driver", "b@x", "B");
  std::string c = s.signup("rider", "c@x", "C");
  // ids: admin 1, A 2, B 3, C 4
  for (int i = 1; i <= 150; ++i) {
    // Odd messages go from A (id 2) to B (id 3) and even ones go back, so message i gets id i.
    bool from_a = i % 2 == 1;
    ASSERT_EQ(send(s, from_a ? a : b, R"({"to": )" + std::string(from_a ? "3" : "2") + R"(, "body": "m)" +
                                          std::to_string(i) + R"("})"),
              "201 {\"id\": " + std::to_string(i) + ", \"stored\": true}");
  }
  // This message from C to A is id 151 and must not show in the A–B conversation.
  send(s, c, R"({"to": 2, "body": "not in A-B"})");
  auto msgs = conversation(s, a, "3").at("messages").as_array();
  // Of 150 messages the newest 100 are ids 51 to 150, listed oldest first; 51 is odd, so it runs
  // from A to B.
  ASSERT_EQ(msgs.size(), 100u);
  EXPECT_EQ(msgs.front().at("id"), 51);
  EXPECT_EQ(msgs.back().at("id"), 150);
  EXPECT_EQ(msgs.front().at("body"), "m51");
  EXPECT_EQ(keys(msgs.front()), "id,frm,dst,body,at,trip_id");
  EXPECT_EQ(msgs.front().at("frm"), 2);
  EXPECT_EQ(msgs.front().at("dst"), 3);
  EXPECT_TRUE(msgs.front().at("trip_id").is_null());
  // The other side sees the same conversation.
  EXPECT_EQ(conversation(s, b, "2").at("messages").as_array().front().at("id"), 51);
  // An id without an account gives an empty list; a non-integer id is a failure.
  EXPECT_EQ(s.get("/api/messages/999", a).body, "{\"messages\": []}");
  expect_error(s.get("/api/messages/x", a), 500, "SERVER");
  expect_error(s.get("/api/messages/3", ""), 401, "AUTH_REQUIRED");
}

TEST(ServicesMessaging, SendingStoresBodiesCutToTwoThousandCodePoints) {
  RouteServer s;
  std::string a = s.signup("rider", "a@x", "A");
  s.signup("driver", "b@x", "B");
  std::string long_body;
  // 2001 two-byte characters are 4002 bytes; the stored text keeps 2000 code points, 4000 bytes.
  for (int i = 0; i < 2001; ++i) long_body += "\xC3\xA9";  // é, two bytes each
  std::string exact_body;
  // 2000 four-byte characters are 8000 bytes but exactly 2000 code points, so a cut counted in
  // code points keeps this body whole.
  for (int i = 0; i < 2000; ++i) exact_body += "\xF0\x9F\x9A\x95";  // a taxi, four bytes each
  // An absent body is stored as empty text. A number, null, boolean or array body is stored as its
  // JSON text. "to" is accepted as numeric text or as the integral double 3.0.
  struct Case {
    std::string body;
    std::string stored;
  } cases[] = {
      {boost::json::serialize(boost::json::object{{"to", 3}, {"body", long_body}}), long_body.substr(0, 4000)},
      {boost::json::serialize(boost::json::object{{"to", 3}, {"body", exact_body}}), exact_body},
      {R"({"to": 3})", ""},
      {R"({"to": "3", "body": ""})", ""},
      {R"({"to": 3, "body": 12})", "12"},
      {R"({"to": 3, "body": 1.5})", "1.5"},
      {R"({"to": 3, "body": null})", "null"},
      {R"({"to": 3, "body": true})", "true"},
      {R"({"to": 3, "body": ["\u00e9", {"k": 1}]})", R"(["\u00e9", {"k": 1}])"},
      {R"({"to": 3.0, "body": "integral number"})", "integral number"},
  };
  int id = 0;
  for (const auto& c : cases) {
    // Each send must answer 201 with the next id, so all ten cases are stored.
    ASSERT_EQ(send(s, a, c.body), "201 {\"id\": " + std::to_string(++id) + ", \"stored\": true}") << c.body;
  }
  auto msgs = conversation(s, a, "3").at("messages").as_array();
  ASSERT_EQ(msgs.size(), std::size(cases));
  // The conversation is oldest first, so message i pairs with cases[i].
  for (std::size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(msgs[i].at("body").as_string(), cases[i].stored) << i;
}

TEST(ServicesMessaging, AnyAccountReceivesAndTripIdIsStoredAsSent) {
  RouteServer s;
  std::string a = s.signup("rider", "a@x", "A");
  // Any account may receive, here the admin (id 1), and below the sender itself (id 2).
  EXPECT_EQ(send(s, a, R"({"to": 1, "body": "to the administrator"})"), "201 {\"id\": 1, \"stored\": true}");
  EXPECT_EQ(send(s, a, R"({"to": 2, "body": "to myself", "trip_id": 77})"), "201 {\"id\": 2, \"stored\": true}");
  // With no body and a textual trip_id, the message is still stored, and trip_id stays the string
  // "zz".
  EXPECT_EQ(send(s, a, R"({"to": 2, "trip_id": "zz"})"), "201 {\"id\": 3, \"stored\": true}");
  // The conversation with oneself holds the two self-sent messages, ids 2 and 3.
  auto own = conversation(s, a, "2").at("messages").as_array();
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].at("trip_id"), 77);
  EXPECT_EQ(own[1].at("trip_id"), "zz");
  // The admin's conversation with A holds only message 1.
  EXPECT_EQ(conversation(s, s.admin_token(), "2").at("messages").as_array().size(), 1u);
}

TEST(ServicesMessaging, RefusalsStoreNothing) {
  RouteServer s;
  std::string a = s.signup("rider", "a@x", "A");
  // An unknown recipient is 404. The wrongly typed bodies below give 500 with a string detail,
  // including a recipient id of 99999999999999999999, which does not fit 64 bits.
  expect_error(s.post("/api/messages", R"({"to": 999, "body": "x"})", a), 404, "NO_SUCH_USER");
  for (const char* body : {R"({"body": "no recipient"})", R"({"to": "abc"})", R"({"to": 2.5})", R"({"to": true})",
                           R"({"to": null})", R"({"to": [2]})", R"({"to": 2, "trip_id": [1]})",
                           R"({"to": 2, "trip_id": {"id": 1}})", R"({"to": 99999999999999999999})",
                           R"([1, 2])", R"("text")"}) {
    Response r = s.post("/api/messages", body, a);
    expect_error(r, 500, "SERVER");
    EXPECT_TRUE(r.json().at("detail").is_string()) << body;
  }
  expect_error(s.post("/api/messages", R"({"to": 2})", ""), 401, "AUTH_REQUIRED");
  Db db(s.db_path());
  // None of the refused sends stored a message.
  EXPECT_EQ(db.count("messages"), 0);
}

}  // namespace
}  // namespace cv::test::services
