#include "accounts/accounts.h"

#include "accounts/encoding.h"
#include "accounts/hash_gate.h"
#include "config/settings.h"
#include "json/json_write.h"
#include "json/values.h"
#include "platform/platform.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

namespace cv::accounts {
namespace {

constexpr double TOKEN_LIFETIME_S = 604800;
constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t TOKEN_BYTES = 32;

std::string derive_hex(HashGate& gate, std::string_view password, std::string_view salt) {
  return gate.run(
      [&] { return to_hex(platform::pbkdf2_sha256(password, salt, PBKDF2_ROUNDS, KEY_BYTES)); });
}

std::string fingerprint(std::string_view token) { return to_hex(platform::sha256(token)); }

boost::json::value text(std::string_view s) { return boost::json::string(s); }

// The body member's text form, "" when absent.
std::string member_text(const boost::json::value& body, std::string_view key) {
  const auto* m = json::member(body, key);
  return m ? json::text_of(*m) : std::string();
}

}  // namespace

std::string hash_pw(HashGate& gate, std::string_view password) {
  std::string salt(SALT_BYTES, '\0');
  platform::random_bytes(reinterpret_cast<unsigned char*>(salt.data()), salt.size());
  return to_hex(salt) + "$" + derive_hex(gate, password, salt);
}

bool check_pw(HashGate& gate, std::string_view password, std::string_view stored) noexcept {
  try {
    auto dollar = stored.find('$');
    if (dollar == std::string_view::npos || stored.find('$', dollar + 1) != std::string_view::npos)
      return false;
    auto salt = from_hex(stored.substr(0, dollar));
    if (!salt) return false;
    return constant_time_equal(derive_hex(gate, password, *salt), stored.substr(dollar + 1));
  } catch (...) {
    return false;
  }
}

std::string make_token(Store& store, std::int64_t user_id) {
  unsigned char raw[TOKEN_BYTES];
  platform::random_bytes(raw, sizeof raw);
  std::string token = base64url(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  store.q("INSERT INTO tokens(thash, user_id, expires) VALUES (?, ?, ?)",
            {text(fingerprint(token)), user_id, store.now() + TOKEN_LIFETIME_S});
  return token;
}

std::optional<http::Caller> user_for_token(Store& store, std::string_view token, TokenCache* seen) {
  if (token.empty()) return std::nullopt;
  const std::string print = fingerprint(token);
  const double now = store.now();
  if (seen) {
    if (auto caller = seen->find(print, now)) return caller;
  }
  // A token is still valid at the very instant of its expiry.
  auto row = store.one(
      "SELECT users.id, users.role, tokens.expires FROM tokens JOIN users ON users.id = tokens.user_id "
      "WHERE tokens.thash = ? AND tokens.expires >= ?",
      {text(print), now});
  if (!row) return std::nullopt;
  const auto& role = row->at("role");
  http::Caller caller{row->at("id").as_int64(), role.is_string() ? std::string(role.get_string()) : std::string()};
  if (seen) seen->keep(print, caller, json::to_float(row->at("expires")), now);
  return caller;
}

boost::json::value rating_of(const boost::json::value& sum, const boost::json::value& n) {
  if (n.is_null() || json::to_float(n) == 0) return nullptr;
  double q = json::to_float(sum) / json::to_float(n);
  if (!std::isfinite(q)) return q;
  // Two decimals from the exact binary value, exact ties to even.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, q, std::chars_format::fixed, 2);
  double rounded = 0;
  std::from_chars(buf, r.ptr, rounded);
  return rounded;
}

namespace {

// The public view's members in their order, handed to fn(name, value);
// column(name) gives the account's column of that name.
template <class Column, class Fn>
void pub_members(Column&& column, Fn&& fn) {
  fn("id", column("id"));
  fn("role", column("role"));
  fn("name", column("name"));
  fn("email", column("email"));
  fn("rating", rating_of(column("rating_sum"), column("rating_n")));
  fn("rating_n", column("rating_n"));
}

}  // namespace

boost::json::value pub_user(const std::optional<Row>& user) {
  if (!user) return nullptr;
  boost::json::object o;
  pub_members([&](const char* name) { return user->at(name); },
              [&](const char* name, const boost::json::value& v) { o[name] = v; });
  return o;
}

void write_pub_user(std::string& out, const Cursor& user) {
  // PUB_USER_COLUMNS, by position.
  const auto column = [&](std::string_view name) {
    static constexpr std::string_view ORDER[] = {"id", "role", "name", "email", "rating_sum", "rating_n"};
    return user.value(static_cast<int>(std::find(std::begin(ORDER), std::end(ORDER), name) - std::begin(ORDER)));
  };
  char sep = '{';
  pub_members(column, [&](const char* name, const boost::json::value& v) {
    out.push_back(sep);
    if (sep == ',') out.push_back(' ');
    sep = ',';
    json::write_string(out, name);
    out.append(": ");
    json::write(out, v);
  });
  out.push_back('}');
}

void add_rating(Store& store, const boost::json::value& user_id, std::int64_t stars) {
  store.q("UPDATE users SET rating_sum=rating_sum+?, rating_n=rating_n+1 WHERE id=?", {stars, user_id});
}

std::optional<Row> user_row(Store& store, std::int64_t id) { return store.one("SELECT * FROM users WHERE id=?", {id}); }

std::pair<std::int64_t, std::string> create_account(const Env& env, const NewAccount& a) {
  std::int64_t id = 0;
  std::string token;
  // The account, its driver row, the audit entry and the token: all of them
  // or none, so a failed registration leaves no account behind.
  env.store.batch([&] {
    // The address tested again where it is written, in turn with every other
    // registration (in any server on the database): of two at once with one
    // address, the second is told EMAIL_TAKEN rather than failing on the
    // unique address.
    env.store.take_turn("register");
    if (env.store.one("SELECT id FROM users WHERE email=?", {a.email})) http::fail(409, "EMAIL_TAKEN");
    id = env.store
             .q("INSERT INTO users(role, name, email, pw, rating_sum, rating_n, created) "
                "VALUES (?, ?, ?, ?, 0, 0, ?)",
                {text(a.role), a.name, a.email, text(a.pw_hash), env.store.now()})
             .last_id;
    if (a.role == "driver") env.drivers.create(id, a.vehicle, a.plate);
    env.store.audit(id, "register", a.role);
    token = make_token(env.store, id);
  });
  return {id, token};
}

http::Reply register_route(const Env& env, http::Ctx& c) {
  const auto& body = c.body();
  const auto* role = json::member(body, "role");
  if (!role || !role->is_string() || (role->get_string() != "rider" && role->get_string() != "driver"))
    http::fail(400, "ROLE_MUST_BE_RIDER_OR_DRIVER");
  const auto* email = json::member(body, "email");
  const auto* password = json::member(body, "password");
  if (!email || !json::truthy(*email) || !password || !json::truthy(*password) ||
      json::code_points(json::text_of(*password)) < 8)
    http::fail(400, "EMAIL_AND_PASSWORD_8_PLUS_REQUIRED");
  if (env.store.one("SELECT id FROM users WHERE email=?", {*email})) http::fail(409, "EMAIL_TAKEN");

  const auto* name = json::member(body, "name");
  const auto* vehicle = json::member(body, "vehicle");
  const auto* plate = json::member(body, "plate");
  // Hashed before the store is held: the hash takes far longer than the writes.
  const std::string pw = hash_pw(env.hashing, json::text_of(*password));
  const auto [id, token] = create_account(env, {role->get_string(), name ? *name : text("User"), *email, pw,
                                                vehicle ? *vehicle : text("Sedan"), plate ? *plate : text("DEMO")});
  boost::json::object out;
  out["token"] = token;
  out["user"] = pub_user(user_row(env.store, id));
  return http::json_reply(201, out);
}

http::Reply login_route(const Env& env, http::Ctx& c) {
  const auto& body = c.body();
  const auto* email = json::member(body, "email");
  std::string password = member_text(body, "password");
  auto user = env.store.one("SELECT * FROM users WHERE email=?", {email ? *email : text("")});
  if (!user) {
    // Spend the same work as a real check, so timing does not tell which
    // addresses have accounts.
    check_pw(env.hashing, password, "00000000000000000000000000000000$");
    http::fail(401, "BAD_CREDENTIALS");
  }
  const auto& pw = user->at("pw");
  if (!pw.is_string() || !check_pw(env.hashing, password, pw.get_string())) http::fail(401, "BAD_CREDENTIALS");
  boost::json::object out;
  out["token"] = make_token(env.store, user->at("id").as_int64());
  out["user"] = pub_user(user);
  return http::json_reply(200, out);
}

http::Reply me_route(const Env& env, http::Ctx& c) {
  if (c.role() != "driver") {
    boost::json::value view = pub_user(user_row(env.store, c.uid()));
    if (view.is_null()) http::fail(401, "AUTH_REQUIRED");  // the account went after its token was checked
    return http::json_reply(200, view);
  }
  // Every driver's app asks about once a second: the account and the driver's
  // row (every column of drivers, as drivers::driver_row reads it) in one
  // read. The public view's columns come first; the two tables share no
  // column name.
  static const std::string sql = std::string("SELECT ") + PUB_USER_COLUMNS +
                                 ", d.* FROM users u LEFT JOIN drivers d ON d.user_id = u.id WHERE u.id=?";
  constexpr std::string_view pub_list = PUB_USER_COLUMNS;
  constexpr std::size_t pub_columns = 1 + static_cast<std::size_t>(std::count(pub_list.begin(), pub_list.end(), ','));
  auto both = env.store.one(sql, {c.uid()});
  if (!both) http::fail(401, "AUTH_REQUIRED");
  boost::json::value view = pub_user(both);
  boost::json::value driver = nullptr;
  if (!both->at("user_id").is_null()) {
    boost::json::object d;
    std::size_t i = 0;
    for (const auto& kv : *both)
      if (i++ >= pub_columns) d[kv.key()] = kv.value();
    driver = std::move(d);
  }
  view.get_object()["driver"] = std::move(driver);
  return http::json_reply(200, view);
}

}  // namespace cv::accounts
