/*
 * Makes sure the platform has the city's administrator, drivers and riders, and that each driver
 * has an active subscription, keeping accounts and tokens in a CityState that is written back to
 * its file as it changes. prepare_accounts runs the steps in order: the administrator's sign-in,
 * growing the account lists to the wanted counts, checking tokens kept from earlier runs,
 * registering or signing in every account still without one, then activating drivers not already
 * subscribed. Each bulk step goes through for_each, which spreads the jobs over a bounded number
 * of coroutines on the world's io context and shows a progress line.
 */
#include "accounts_setup.h"

#include "app_json.h"
#include "http_pool.h"
#include "terminal.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <random>

namespace cv::city {
namespace {

// Width for checking kept tokens; account creation takes its width from the options, and
// activation uses 16.
constexpr int CHECK_CONCURRENCY = 32;
// Tries per request in check, make and activate before the failure is thrown; in make, switching
// to a new address after a refused sign-in also uses one.
constexpr int ATTEMPTS = 3;

// Writes the state file at most once a second while accounts are made, and
// at the end.
class StateSaver {
 public:
  // Keeps references, so the path and the state must outlive the saver.
  StateSaver(const std::string& path, const CityState& state) : path_(path), state_(state) {}
  void changed() {
    dirty_ = true;
    // A change within a second of the last save only marks the state dirty; a later change or
    // flush() writes it.
    if (Clock::now() - last_ >= std::chrono::seconds(1)) save();
  }
  void save() {
    save_state(path_, state_);
    last_ = Clock::now();
    dirty_ = false;
  }
  void flush() {
    if (dirty_) save();
  }

 private:
  const std::string& path_;
  const CityState& state_;
  // Starts at construction, so changes in the first second wait for a later change or a flush.
  Clock::time_point last_ = Clock::now();
  bool dirty_ = false;
};

// Runs job(i) for i in [0, count) with at most `width` at a time, shows the
// progress, and rethrows the first failure once every running job ended.
asio::awaitable<void> for_each(World& w, std::size_t count, int width, const std::string& label,
                               std::function<asio::awaitable<void>(std::size_t)> job) {
  // With no jobs no worker would ever cancel the timer, and the wait below would never end.
  if (count == 0) co_return;
  std::size_t next = 0, done = 0;
  int running = 0;
  std::exception_ptr failure;
  LiveLine line(5);
  const auto t0 = Clock::now();
  // Never expires by itself: the last worker to finish cancels it, which ends the wait below.
  asio::steady_timer all_done(w.io, Clock::time_point::max());
  auto show = [&] {
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // For example, 10 jobs done after 2 s gives 5/s, so with 100 in all the line shows an ETA of
    // 18 s.
    const double rate = s > 0 ? static_cast<double>(done) / s : 0;
    char tail[96];
    std::snprintf(tail, sizeof tail, "  %.1f/s  ETA %.0f s", rate,
                  rate > 0 ? static_cast<double>(count - done) / rate : 0.0);
    return label + " " + progress_bar(done, count) + tail;
  };
  // Starts min(width, count) workers, e.g. 32 for 200 jobs but 5 for 5; each pulls the next free
  // index from the shared counter.
  for (int k = 0; k < width && static_cast<std::size_t>(k) < count; ++k) {
    running += 1;
    asio::co_spawn(
        w.io,
        [&]() -> asio::awaitable<void> {
          // After the first failure or a stop request no worker takes a new index, but current
          // jobs run to their end.
          while (next < count && !failure && !w.stopping) {
            const std::size_t i = next++;
            try {
              co_await job(i);
            } catch (...) {
              // Only the first exception is kept; a failed job still counts as done for the
              // progress line.
              if (!failure) failure = std::current_exception();
            }
            done += 1;
            line.show(show());
          }
        },
        [&](std::exception_ptr) {
          if (--running == 0) all_done.cancel();
        });
  }
  co_await all_done.async_wait(use_tuple);
  line.finish(show());
  // Rethrown only once every worker ended, since the workers refer to this frame's locals.
  if (failure) std::rethrow_exception(failure);
}

std::string random_password() {
  // 57 letters and digits, without l, I, O, 0 and 1; sizeof minus one leaves out the closing NUL.
  static const char chars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device rd;
  std::string p;
  for (int i = 0; i < 16; ++i) p += chars[rd() % (sizeof chars - 1)];
  return p;
}

struct Setup {
  World& w;
  CityState& state;
  StateSaver saver;
  HttpContext context;
  HttpPool http;
  std::vector<char> subscribed;  // per driver index, from the check

  // Members are built in declaration order, so context is ready before the pool that takes it.
  Setup(World& world, CityState& s, const std::string& path)
      : w(world), state(s), saver(path, s), context(setup_context(world)), http(world.io.get_executor(), context, 64) {}

  asio::awaitable<void> admin();
  asio::awaitable<void> check(Account& a, const char* role, std::size_t index);
  asio::awaitable<void> make(Account& a, const char* role, std::size_t index);
  asio::awaitable<void> activate(const Account& driver);
};

[[noreturn]] void refused(const std::string& what, const Answer& a) {
  // Status 0 means no HTTP answer came, so the transport error is shown instead of status and
  // body.
  throw SetupError(what + ": " + (a.status == 0 ? a.error : "HTTP " + std::to_string(a.status) + " " + a.body));
}

asio::awaitable<void> Setup::admin() {
  const auto& o = w.opts;
  // A kept token is reused only for the same administrator address and while /api/me still reports
  // the admin role; otherwise a fresh sign-in follows.
  if (!state.admin_token.empty() && state.admin_email == o.admin_email) {
    auto me = co_await http.get("/api/me", state.admin_token);
    if (me.ok() && text_member(parse_object(me.body), "role") == "admin") co_return;
  }
  const std::string credentials = body_of({{"email", o.admin_email}, {"password", o.admin_password}});
  auto a = co_await http.post("/api/login", "", credentials);
  if (a.status == 401)
    throw SetupError("the platform refused the administrator sign-in of " + o.admin_email + " (" + a.code() +
                     "); give --admin-email and --admin-password, or CORVANTIS_ADMIN_EMAIL and "
                     "CORVANTIS_ADMIN_PASSWORD, as the server was started with");
  if (!a.ok()) refused("the administrator sign-in failed", a);
  const std::string token = text_member(parse_object(a.body), "token");
  auto me = co_await http.get("/api/me", token);
  if (!me.ok()) refused("GET /api/me for the administrator failed", me);
  if (text_member(parse_object(me.body), "role") != "admin")
    throw SetupError("the account " + o.admin_email + " is not the platform's administrator");
  state.admin_email = o.admin_email;
  state.admin_token = token;
  // Written at once rather than under the one-second limit of changed().
  saver.save();
}

// A kept token: still valid and of the right role, or forgotten.
asio::awaitable<void> Setup::check(Account& a, const char* role, std::size_t index) {
  if (a.token.empty()) co_return;
  // Other failures are retried straight away, without a pause; a 401 or another role clears the
  // token so that make() handles the account again.
  for (int attempt = 1;; ++attempt) {
    auto me = co_await http.get("/api/me", a.token);
    if (me.status == 401) break;
    if (!me.ok()) {
      if (attempt < ATTEMPTS && !w.stopping) continue;
      refused("GET /api/me for " + a.email + " failed", me);
    }
    const auto user = parse_object(me.body);
    if (text_member(user, "role") != role) break;
    a.id = int_member(user, "id");
    // When the answer has a driver object, its subscribed flag decides whether activate runs for
    // this index.
    if (const auto* d = user.if_contains("driver"); d && d->is_object() && index < subscribed.size())
      subscribed[index] = int_member(d->as_object(), "subscribed") != 0;
    co_return;
  }
  a.token.clear();
}

// A registration; for an address the platform knows already, a sign-in
// with the kept password; for an address someone else holds, a new address.
asio::awaitable<void> Setup::make(Account& a, const char* role, std::size_t index) {
  const bool driver = std::string_view(role) == "driver";
  for (int attempt = 1;; ++attempt) {
    char name[64], plate[16];
    // Index 2 gives "City Driver 3" and plate CTY-0003; the plate wraps at 10,000, so index 9999
    // gives CTY-0000.
    std::snprintf(name, sizeof name, "City %s %zu", driver ? "Driver" : "Rider", index + 1);
    std::snprintf(plate, sizeof plate, "CTY-%04zu", (index + 1) % 10000);
    static const char* const vehicles[] = {"Sedan", "Hatchback", "Minivan", "Estate", "SUV"};
    json::object body{{"role", role}, {"name", name}, {"email", a.email}, {"password", a.password}};
    if (driver) {
      body["vehicle"] = vehicles[index % 5];
      body["plate"] = plate;
    }
    auto r = co_await http.post("/api/register", "", json::serialize(body));
    // 409: the address exists, so sign in with the kept password; on 401 take a new address with a
    // random part and register again; any other answer falls to the checks below.
    if (r.status == 409) {
      const std::string credentials = body_of({{"email", a.email}, {"password", a.password}});
      r = co_await http.post("/api/login", "", credentials);
      if (r.status == 401) {
        a.email = "city-" + state.tag + "-" + role + "-" + std::to_string(index + 1) + "-" + random_password() +
                  "@city.example";
        continue;
      }
    }
    if (r.ok()) {
      const auto answer = parse_object(r.body);
      a.token = text_member(answer, "token");
      a.id = int_member(answer.at("user").as_object(), "id");
      // The new token and id reach the state file at most once a second, and at the final flush.
      saver.changed();
      co_return;
    }
    // Failed registrations wait a second between tries; a stop request ends the retries at once.
    if (attempt >= ATTEMPTS || w.stopping) refused("registering " + a.email + " failed", r);
    co_await w.pause(std::chrono::seconds(1));
  }
}

asio::awaitable<void> Setup::activate(const Account& driver) {
  const std::string body = body_of({{"driver_id", driver.id}, {"active", true}, {"days", 30}});
  // Retries come without a pause; the request needs the administrator token that admin() stored.
  for (int attempt = 1;; ++attempt) {
    auto r = co_await http.post("/api/admin/subscription", state.admin_token, body);
    if (r.ok()) co_return;
    if (attempt >= ATTEMPTS || w.stopping) refused("activating the subscription of " + driver.email + " failed", r);
  }
}

// The first n accounts of the list, made up where the file has fewer.
void extend(std::vector<Account>& list, std::size_t n, const std::string& tag, const char* role) {
  // Existing entries stay; e.g. a file with 3 drivers and n = 5 gets city-<tag>-driver-4 and -5
  // with random passwords, no token and id 0.
  while (list.size() < n) {
    const std::size_t i = list.size();
    list.push_back({"city-" + tag + "-" + role + "-" + std::to_string(i + 1) + "@city.example", random_password(),
                    "", 0});
  }
}

}  // namespace

HttpContext setup_context(const World& w) {
  HttpContext c;
  c.endpoint = w.http.endpoint;
  c.limits = w.http.limits;
  return c;
}

asio::awaitable<void> check_reachable(World& w) {
  HttpContext context = setup_context(w);
  HttpPool http(w.io.get_executor(), context, 1);
  // Any non-success answer or transport failure becomes a SetupError naming the URL.
  auto a = co_await http.get("/api/health", "");
  if (!a.ok())
    throw SetupError("cannot reach the platform at " + w.opts.url + ": " +
                     (a.status == 0 ? a.error : "GET /api/health answered HTTP " + std::to_string(a.status)));
}

asio::awaitable<void> prepare_accounts(World& w, CityState& state, const std::string& state_path) {
  Setup s(w, state, state_path);
  // Runs first because activate needs the administrator token.
  co_await s.admin();
  const auto nd = static_cast<std::size_t>(w.opts.drivers), nr = static_cast<std::size_t>(w.opts.riders);
  extend(state.drivers, nd, state.tag, "driver");
  extend(state.riders, nr, state.tag, "rider");
  // Every driver starts as not subscribed; check() sets the flag from kept tokens, so drivers made
  // in this run are all activated.
  s.subscribed.assign(nd, 0);
  try {
    // Counts tokens only among the first nd drivers and nr riders; the check is skipped when there
    // are none.
    const std::size_t kept = [&] {
      std::size_t k = 0;
      for (std::size_t i = 0; i < nd; ++i) k += !state.drivers[i].token.empty();
      for (std::size_t i = 0; i < nr; ++i) k += !state.riders[i].token.empty();
      return k;
    }();
    if (kept > 0)
      co_await for_each(w, nd + nr, CHECK_CONCURRENCY, "Checking kept tokens",
                        [&](std::size_t i) -> asio::awaitable<void> {
                          // Indices below nd are drivers, the rest riders: with nd = 100, index
                          // 130 is rider 30.
                          if (i < nd) return s.check(state.drivers[i], "driver", i);
                          return s.check(state.riders[i - nd], "rider", i - nd);
                        });
    // Pointers into the state's vectors stay valid because the vectors do not grow after extend.
    std::vector<Account*> missing;
    std::vector<std::pair<const char*, std::size_t>> roles;
    for (std::size_t i = 0; i < nd; ++i)
      if (state.drivers[i].token.empty()) missing.push_back(&state.drivers[i]), roles.emplace_back("driver", i);
    for (std::size_t i = 0; i < nr; ++i)
      if (state.riders[i].token.empty()) missing.push_back(&state.riders[i]), roles.emplace_back("rider", i);
    co_await for_each(w, missing.size(), w.opts.setup_concurrency, "Creating accounts",
                      [&](std::size_t k) { return s.make(*missing[k], roles[k].first, roles[k].second); });
    // Writes the remaining changes before activation, which does not change the state.
    s.saver.flush();
    std::vector<const Account*> inactive;
    for (std::size_t i = 0; i < nd; ++i)
      if (!s.subscribed[i] && !state.drivers[i].token.empty()) inactive.push_back(&state.drivers[i]);
    co_await for_each(w, inactive.size(), 16, "Activating subscriptions",
                      [&](std::size_t k) { return s.activate(*inactive[k]); });
  } catch (...) {
    // Keeps the accounts made before the failure in the state file before passing the error on.
    s.saver.flush();
    throw;
  }
}

}  // namespace cv::city
