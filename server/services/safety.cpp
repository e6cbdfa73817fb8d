// SOS events and the administrator's two views: the overview of drivers,
// trips and accounts, and the newest safety events.
#include "json/json_write.h"
#include "services/account_list.h"
#include "services/request_values.h"
#include "services/services.h"
#include "trips/trips.h"

#include <boost/json.hpp>

#include <utility>

namespace cv::services {
namespace {

constexpr std::size_t NOTE_MAX_POINTS = 300;
constexpr int OVERVIEW_TRIPS = 50;
constexpr int SAFETY_LIST_LIMIT = 100;

}  // namespace

http::Reply sos_route(const Env& env, http::Ctx& c) {
  boost::json::value trip_id = member_as_sent(c.body(), "trip_id");
  std::string note = member_text_cut(c.body(), "note", NOTE_MAX_POINTS);
  std::int64_t id = 0;
  // The event and its audit entry: both or neither.
  env.store.batch([&] {
    id = env.store
             .q("INSERT INTO safety_events(user_id, trip_id, kind, note, at) VALUES (?, ?, 'SOS', ?, ?)",
                {c.uid(), trip_id, boost::json::string(note), env.store.now()})
             .last_id;
    env.store.audit(c.uid(), "sos", id);
  });
  return http::json_reply(201, boost::json::object{{"id", id}, {"raised", true}});
}

http::Reply overview_route(const Env& env, http::Ctx&) {
  // Written straight into the answer text, as our writer would encode the
  // whole object: with thousands of accounts this skips a copy of every row.
  std::string out = "{\"drivers\": [";
  // Each driver row in table order, then the account's name and e-mail.
  const char* sep = "";
  env.store.each(
      "SELECT d.*, u.name AS name, u.email AS email FROM drivers d JOIN users u ON u.id=d.user_id "
      "ORDER BY d.user_id",
      {}, [&](const Cursor& d) {
        out.append(std::exchange(sep, ", "));
        d.append_json(out);
      });
  out.append("], \"trips\": ");
  json::write(out, trips::trip_views(env.store, "ORDER BY t.id DESC LIMIT ?", {OVERVIEW_TRIPS}));
  out.append(", \"users\": [");
  // Every account's public view, kept between polls (account_list.h).
  env.accounts.append_to(out);
  out.append("]}");
  return http::Reply{.status = 200, .body = std::move(out)};
}

http::Reply safety_list_route(const Env& env, http::Ctx&) {
  return http::json_reply(200, boost::json::object{
                             {"events", rows_array(env.store.allrows(
                                            "SELECT * FROM safety_events ORDER BY id DESC LIMIT ?",
                                            {SAFETY_LIST_LIMIT}))}});
}

}  // namespace cv::services
