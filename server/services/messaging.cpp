// Person-to-person messages: the contact list (kept in an AccountList), a
// conversation's newest 100 messages and sending.
#include "accounts/accounts.h"
#include "services/account_list.h"
#include "services/request_values.h"
#include "services/services.h"

#include <boost/json.hpp>

namespace cv::services {
namespace {

// Send keeps at most this many code points of the body; a longer text is cut, not refused.
constexpr std::size_t BODY_MAX_POINTS = 2000;
// How many of a conversation's newest messages are answered.
constexpr int CONVERSATION_LIMIT = 100;

}  // namespace

// Every rider and driver but the caller, by name.
http::Reply contacts_route(const Env& env, http::Ctx& c) {
  std::string out = "{\"contacts\": [";
  // The AccountList (CONTACTS_BY_NAME) appends its entries between the brackets, given the
  // caller's uid.
  env.contacts.append_to(out, c.uid());
  out += "]}";
  return http::Reply{.status = 200, .body = std::move(out)};
}

http::Reply conversation_route(const Env& env, http::Ctx& c) {
  // The inner query takes the 100 highest ids sent either way between the caller and c.id, and the
  // outer query puts them back in ascending order: of 150 messages, the answer holds the 51st to
  // the 150th, oldest first.
  auto rows = env.store.allrows(
      "SELECT * FROM (SELECT * FROM messages WHERE (frm=? AND dst=?) OR (frm=? AND dst=?) "
      "ORDER BY id DESC LIMIT ?) AS recent ORDER BY id",
      {c.uid(), c.id, c.id, c.uid(), CONVERSATION_LIMIT});
  return http::json_reply(200, boost::json::object{{"messages", rows_array(std::move(rows))}});
}

http::Reply send_message_route(const Env& env, http::Ctx& c) {
  std::int64_t to = required_int(c.body(), "to");
  // An unknown recipient gets 404 before anything is stored.
  if (!accounts::user_row(env.store, to)) http::fail(404, "NO_SUCH_USER");
  std::string body = member_text_cut(c.body(), "body", BODY_MAX_POINTS);
  auto w = env.store.q("INSERT INTO messages(frm, dst, body, at, trip_id) VALUES (?, ?, ?, ?, ?)",
                     {c.uid(), to, boost::json::string(body), env.store.now(), member_as_sent(c.body(), "trip_id")});
  return http::json_reply(201, boost::json::object{{"id", w.last_id}, {"stored", true}});
}

}  // namespace cv::services
