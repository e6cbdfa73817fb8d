// In-process costs of the service routes (Google Benchmark):
//  - airport search with the kept index (a stamp check and a scan) against
//    reading and preparing the file afresh for every request;
//  - the flight generator;
//  - the administrator's overview with 5,000 accounts, 1,000 of them drivers,
//    and 60 trips; a conversation with 10,000 messages in the table.
// The HTTP-level figures come from bench/services_wrk.sh.
#include "http/route_io.h"
#include "platform/text_case.h"
#include "services/airports_cache.h"
#include "services/account_list.h"
#include "services/flight_generator.h"
#include "services/services.h"
#include "store/store.h"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <filesystem>
#include <string>

namespace {

using namespace cv;
namespace fs = std::filesystem;

const std::string DATA = std::string(CORVANTIS_PLATFORM_DIR) + "/data/";

void BM_AirportSearchKept(benchmark::State& st) {
  const std::string path = DATA + "airports.json";
  services::AirportIndex index = services::prepare_airports(services::read_json_file(path));
  for (auto _ : st) {
    services::FileStamp stamp = services::stamp_of(path);  // what every request checks
    benchmark::DoNotOptimize(stamp);
    std::string q = platform::to_lower_full("sea");
    benchmark::DoNotOptimize(index.search(q, 25));
  }
}
BENCHMARK(BM_AirportSearchKept)->Unit(benchmark::kMicrosecond);

void BM_AirportSearchFreshParse(benchmark::State& st) {
  const std::string path = DATA + "airports.json";
  for (auto _ : st) {
    services::AirportIndex index = services::prepare_airports(services::read_json_file(path));
    std::string q = platform::to_lower_full("sea");
    benchmark::DoNotOptimize(index.search(q, 25));
  }
}
BENCHMARK(BM_AirportSearchFreshParse)->Unit(benchmark::kMicrosecond);

void BM_FlightSearch(benchmark::State& st) {
  const std::string path = DATA + "airlines.json";
  services::AirlineList list = services::prepare_airlines(services::read_json_file(path));
  for (auto _ : st) {
    auto flights = services::demo_flights(platform::to_upper_full("iad"), platform::to_upper_full("lax"),
                                          "2026-11-20", list.airlines());
    benchmark::DoNotOptimize(flights);
  }
}
BENCHMARK(BM_FlightSearch)->Unit(benchmark::kMicrosecond);

// A store with 5,000 accounts (the administrator, 3,999 riders, 1,000
// drivers), 60 trips and 10,000 messages, half of them between accounts 2 and 3.
// The services' Env over that store (no road data, no kept lists beyond
// the account lists; the measured routes need neither).
struct World {
  explicit World(const std::string& db)
      : store(db), contacts(store, services::CONTACTS_BY_NAME), accounts(store, services::ACCOUNTS_BY_ID), files(DATA) {}
  Store store;
  geo::Roads roads;
  services::AccountList contacts;
  services::AccountList accounts;
  services::FlightFiles files;
  services::Env env{store, roads, contacts, accounts, files};
};

World& populate_once() {
  static World* world = nullptr;
  if (world) return *world;
  std::string dir = (fs::temp_directory_path() / "cv-services-bench").string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  world = new World(dir + "/bench.db");  // lives until the process ends
  Store& s = world->store;
  s.batch([&] {
    for (int i = 1; i <= 5000; ++i) {
      std::string role = i == 1 ? "admin" : i > 4000 ? "driver" : "rider";
      std::string email = "user" + std::to_string(i) + "@bench";
      s.q("INSERT INTO users(role, name, email, pw, rating_sum, rating_n, created) VALUES (?, ?, ?, 'x$y', ?, ?, ?)",
          {boost::json::string(role), boost::json::string("User " + std::to_string(i)), boost::json::string(email),
           i % 7 * 5, i % 7, system_now()});
      if (role == "driver")
        s.q("INSERT INTO drivers(user_id, vehicle, plate, lat, lon, pos_at) VALUES (?, 'Sedan', 'DEMO', ?, ?, ?)",
            {i, 39.17 + i * 1e-6, -77.19, system_now()});
    }
    for (int t = 1; t <= 60; ++t)
      s.q("INSERT INTO trips(rider_id, driver_id, status, p_lat, p_lon, d_lat, d_lon, created) "
          "VALUES (?, ?, 'COMPLETED', 39.17, -77.19, 39.18, -77.2, ?)",
          {2 + t, 4001 + t, system_now()});
    for (int m = 0; m < 10000; ++m) {
      std::int64_t frm = m % 2 == 0 ? (m % 4 == 0 ? 2 : 3) : 10 + m % 500;
      std::int64_t dst = m % 2 == 0 ? (m % 4 == 0 ? 3 : 2) : 11 + m % 500;
      s.q("INSERT INTO messages(frm, dst, body, at, trip_id) VALUES (?, ?, ?, ?, NULL)",
          {frm, dst, boost::json::string("message " + std::to_string(m)), system_now()});
    }
  });
  return *world;
}

using Route = http::Reply (*)(const services::Env&, http::Ctx&);

http::Reply run_route(const World& w, Route route, std::int64_t uid, std::int64_t id = 0) {
  static http::Request req;
  auto user = *w.env.store.one("SELECT id, role FROM users WHERE id=?", {uid});
  http::Ctx c{req, {user.at("id").as_int64(), std::string(user.at("role").as_string())}, id, {}};
  return route(w.env, c);
}

void BM_AdminOverview(benchmark::State& st) {
  const World& w = populate_once();
  for (auto _ : st) benchmark::DoNotOptimize(run_route(w, services::overview_route, 1));
}
BENCHMARK(BM_AdminOverview)->Unit(benchmark::kMillisecond);

// The overview's list of every account read and encoded anew, as after any
// rating or new account.
void BM_AccountListRebuild(benchmark::State& st) {
  World& w = populate_once();
  for (auto _ : st) {
    services::AccountList list(w.store, services::ACCOUNTS_BY_ID);
    std::string out;
    list.append_to(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AccountListRebuild)->Unit(benchmark::kMillisecond);

void BM_Conversation(benchmark::State& st) {
  const World& w = populate_once();
  for (auto _ : st) benchmark::DoNotOptimize(run_route(w, services::conversation_route, 2, 3));
}
BENCHMARK(BM_Conversation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
