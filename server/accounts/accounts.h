// Accounts, password hashes, bearer tokens and the public user view.
//
// Owns the tables users and tokens: only this folder writes them; a trip's
// rating reaches an account's counters through add_rating. A driver's own row
// belongs to the drivers folder, which registration asks through DriverRows
// (composed by the app); /api/me reads it with the account.
#pragma once

#include "accounts/hash_gate.h"
#include "accounts/token_cache.h"
#include "config/settings.h"
#include "http/route_io.h"
#include "store/store.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cv::accounts {

// What accounts asks of the owner of the drivers table.
struct DriverRows {
  // Makes a new driver's row (vehicle and plate as sent); runs inside the
  // registration's transaction.
  std::function<void(std::int64_t user_id, const boost::json::value& vehicle, const boost::json::value& plate)> create;
};

// What the account routes reach, given by the app for the life of the server.
struct Env {
  Store& store;
  const Settings& settings;  // the administrator's seed
  HashGate& hashing;         // bounds the password hashes running at once
  DriverRows drivers;
};

std::string hash_pw(HashGate& gate, std::string_view password);
bool check_pw(HashGate& gate, std::string_view password, std::string_view stored) noexcept;
std::string make_token(Store& store, std::int64_t user_id);
// The caller a bearer token signs in, while the token is valid; from `seen`
// when it holds the token (and into it after a lookup that found it).
std::optional<http::Caller> user_for_token(Store& store, std::string_view token, TokenCache* seen = nullptr);

// One more rating of `stars` on the account's counters (the id as stored).
void add_rating(Store& store, const boost::json::value& user_id, std::int64_t stars);

// rating_sum / rating_n to two decimals (exact value, ties to even), or null.
boost::json::value rating_of(const boost::json::value& sum, const boost::json::value& n);
// The public view {"id", "role", "name", "email", "rating", "rating_n"}, or null.
boost::json::value pub_user(const std::optional<Row>& user);
// The same view appended to out as our writer encodes it, read in place from
// a result row whose first columns are id, role, name, email, rating_sum and
// rating_n in this order (PUB_USER_COLUMNS), without building the row (the
// account lists write it for every account).
inline constexpr const char* PUB_USER_COLUMNS = "id, role, name, email, rating_sum, rating_n";
void write_pub_user(std::string& out, const Cursor& user);

// The users row of an id, or nothing.
std::optional<Row> user_row(Store& store, std::int64_t id);

// Creates the administrator account when no account has the role "admin";
// gives whether it did.
bool seed_admin(const Env& env);
// Whether the administrator account's stored password is the built-in
// default. Costs one password hash computation.
bool admin_has_default_password(const Env& env);
// The warning that the administrator's password is the built-in default.
extern const char* const DEFAULT_ADMIN_PASSWORD_WARNING;

// A new account as registration stores it: the password already hashed,
// the other members as sent (defaults filled in by the caller).
struct NewAccount {
  std::string_view role;  // "rider" or "driver"
  boost::json::value name, email;
  std::string_view pw_hash;
  boost::json::value vehicle, plate;  // a driver's; unused for a rider
};
// Stores the account: its users row, for a driver its drivers row (asked of
// env.drivers), the audit entry and a token, all in one transaction.
// Gives the new id and the token; 409 EMAIL_TAKEN (http::fail) when the
// address has an account by then.
std::pair<std::int64_t, std::string> create_account(const Env& env, const NewAccount& account);

http::Reply register_route(const Env& env, http::Ctx& c);  // POST /api/register
http::Reply login_route(const Env& env, http::Ctx& c);     // POST /api/login
http::Reply me_route(const Env& env, http::Ctx& c);        // GET /api/me

}  // namespace cv::accounts
