// The one administrator account: its seed at start-up, and whether it still
// has the built-in default password.
#include "accounts/accounts.h"

#include "config/settings.h"

#include <boost/json.hpp>

#include <string>

namespace cv::accounts {

const char* const DEFAULT_ADMIN_PASSWORD_WARNING =
    "corvantis-server: warning: the administrator account has the built-in default password; "
    "anyone who knows it can sign in to the dispatch console. A new database takes "
    "CORVANTIS_ADMIN_PASSWORD at its first start.";

bool seed_admin(const Env& env) {
  if (env.store.one("SELECT id FROM users WHERE role='admin'")) return false;
  const Settings& s = env.settings;
  const std::string pw = hash_pw(env.hashing, s.admin_password);
  // Tested again in the transaction that writes, in turn with any other
  // server starting on the same database: one administrator, whoever seeds.
  bool seeded = false;
  env.store.batch([&] {
    env.store.take_turn("seed");
    seeded = !env.store.one("SELECT id FROM users WHERE role='admin'");
    if (!seeded) return;
    env.store.q("INSERT INTO users(role, name, email, pw, created) VALUES ('admin', 'Dispatch Admin', ?, ?, ?)",
                {boost::json::string(s.admin_email), boost::json::string(pw), env.store.now()});
  });
  return seeded;
}

bool admin_has_default_password(const Env& env) {
  auto admin = env.store.one("SELECT pw FROM users WHERE role='admin' ORDER BY id LIMIT 1");
  if (!admin || !admin->at("pw").is_string()) return false;
  return check_pw(env.hashing, DEFAULT_ADMIN_PASSWORD, admin->at("pw").get_string());
}

}  // namespace cv::accounts
