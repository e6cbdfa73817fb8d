// Demonstration flights: airport search, the airline list, the flight
// search, bookings and the caller's bookings.
#include "json/values.h"
#include "platform/text_case.h"
#include "text/utf8.h"
#include "services/airports_cache.h"
#include "services/flight_generator.h"
#include "services/request_values.h"
#include "services/services.h"

#include <boost/json.hpp>

namespace cv::services {
namespace {

// The most airports a single search answers, however many entries match.
constexpr std::size_t AIRPORT_ANSWER_LIMIT = 25;
constexpr const char* BOOKING_NOTICE = "DEMO booking record only. No airline was charged and no seat exists.";

// A missing parameter counts as an empty one, so an absent q lists the first airports and an
// absent code fails the code check.
std::string param_or_empty(const http::Ctx& c, std::string_view name) {
  auto v = c.req.param(name);
  return v ? *v : std::string();
}

}  // namespace

http::Reply airports_route(const Env& env, http::Ctx& c) {
  auto index = env.flight_files.airports.get();
  // Search expects lower-cased text, so the query is lower-cased with full case mapping before it
  // is matched.
  std::string q = platform::to_lower_full(param_or_empty(c, "q"));
  return http::Reply{.status = 200, .body = index->search(q, AIRPORT_ANSWER_LIMIT)};
}

http::Reply airlines_route(const Env& env, http::Ctx&) {
  auto airlines = env.flight_files.airlines.get();
  http::Reply r;
  // The reply carries the bytes kept with the prepared list instead of encoding the airlines again
  // for each request.
  r.kept = airlines->encoded;
  return r;
}

http::Reply flight_search_route(const Env& env, http::Ctx& c) {
  std::string from = platform::to_upper_full(param_or_empty(c, "from"));
  std::string to = platform::to_upper_full(param_or_empty(c, "to"));
  // The date is used as searched; only ill-formed UTF-8 is replaced, as the
  // answer and the key are text.
  std::string date = text::repair_utf8(param_or_empty(c, "date"));
  // Codes are counted in code points after upper-casing, so "iad" passes as IAD. The check runs
  // before the airline file is read.
  if (json::code_points(from) != 3 || json::code_points(to) != 3) http::fail(400, "NEED_IATA_CODES");
  auto airlines = env.flight_files.airlines.get();
  boost::json::object out;
  out["flights"] = demo_flights(from, to, date, airlines->airlines());
  out["demo"] = true;
  return http::json_reply(200, out);
}

http::Reply book_flight_route(const Env& env, http::Ctx& c) {
  const auto* key = json::member(c.body(), "flight_key");
  // Any text that starts with "DEMO-" is stored as given; it is not compared with the generated
  // flights.
  if (!key || !key->is_string() || !key->get_string().starts_with("DEMO-"))
    http::fail(400, "ONLY_DEMO_FLIGHTS_IN_V0");
  auto w = env.store.q("INSERT INTO flight_bookings(user_id, flight_key, demo, created) VALUES (?, ?, 1, ?)",
                     {c.uid(), *key, env.store.now()});
  return http::json_reply(201, boost::json::object{{"id", w.last_id}, {"demo", true}, {"notice", BOOKING_NOTICE}});
}

http::Reply my_flights_route(const Env& env, http::Ctx& c) {
  // The caller's bookings, newest first by id.
  return http::json_reply(200, boost::json::object{
                             {"bookings", rows_array(env.store.allrows(
                                              "SELECT * FROM flight_bookings WHERE user_id=? ORDER BY id DESC",
                                              {c.uid()}))}});
}

}  // namespace cv::services
