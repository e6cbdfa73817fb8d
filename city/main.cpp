// corvantis-city: fills a running platform with simulated apps and reports
// how the platform held up. Exit status: 0 done, 1 failure, 2 wrong usage.
#include "accounts_setup.h"
#include "city_run.h"
#include "options.h"
#include "report.h"
#include "state_file.h"
#include "world.h"

#include <boost/json/serialize.hpp>

#include <malloc.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace {

using namespace cv::city;

struct RunEnd {
  int code = 1;
  std::string message;  // for standard error when the run failed
  std::uint64_t tasks_left = 0;  // app tasks of the run's threads that did not end
};

void write_report(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  if (f && std::fclose(f) != 0) throw StateFileError("cannot write the report " + path);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) throw StateFileError("cannot write the report " + path);
}

asio::awaitable<RunEnd> city_main(World& w, CityState& state, const bool& interrupted) {
  co_await check_reachable(w);
  co_await prepare_accounts(w, state, w.opts.state);
  if (interrupted)
    co_return RunEnd{1, "stopped during the set-up; the accounts made so far are kept in " + w.opts.state, 0};
  {
    HttpContext context = setup_context(w);
    HttpPool http(w.io.get_executor(), context, 1);
    auto map = co_await http.get("/api/mapdata", "");
    if (!map.ok()) throw SetupError("GET /api/mapdata failed: " + (map.status ? std::to_string(map.status) : map.error));
    w.town = TownMap::parse(map.body);
  }
  const RunFacts facts = co_await run_city(w, state, interrupted);
  const auto report = report_json(w, facts);
  std::cout << "\n" << report_table(report) << std::flush;
  if (!w.opts.report.empty()) write_report(w.opts.report, boost::json::serialize(report) + "\n");
  co_return RunEnd{0, "", facts.tasks_left};
}

}  // namespace

int main(int argc, char** argv) {
  // Answers of hundreds of kilobytes come and go by the thousand: a fixed
  // threshold keeps each in its own mapping, returned at once, instead of
  // letting the heap grow to hold them.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  Options opts;
  try {
    opts = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "corvantis-city: " << e.what() << "\n(see corvantis-city --help)" << std::endl;
    return 2;
  }
  if (opts.help) {
    std::cout << usage_text();
    return 0;
  }
  CityState state;
  Endpoint endpoint{opts.host + ":" + opts.port, {}};
  try {
    state = load_state(opts.state);
    save_state(opts.state, state);  // a state file we cannot write ends the run before any account is made
    asio::io_context resolver_io;
    tcp::resolver resolver(resolver_io);
    boost::system::error_code ec;
    auto found = resolver.resolve(opts.host, opts.port, ec);
    if (ec || found.empty()) {
      std::cerr << "corvantis-city: cannot reach the platform at " << opts.url << ": " << ec.message() << std::endl;
      return 1;
    }
    endpoint.address = found.begin()->endpoint();
  } catch (const StateFileError& e) {
    std::cerr << "corvantis-city: " << e.what() << std::endl;
    return 1;
  }

  // The set-up, the signals and the run's course on this thread; the apps
  // on --threads threads of their own (see run_city).
  asio::io_context io;
  CityShared shared(opts.pace);
  World world(io, opts, endpoint, shared);
  bool interrupted = false;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  std::function<void(const boost::system::error_code&, int)> on_signal = [&](const boost::system::error_code& ec, int) {
    if (ec) return;
    if (interrupted) {
      std::cerr << "\ncorvantis-city: stopped at once" << std::endl;
      std::_Exit(1);
    }
    interrupted = true;
    world.requesting = false;
    if (world.setting_up) world.stop();  // end the set-up; a running city ends by itself
    std::cerr << "\ncorvantis-city: stopping (Ctrl-C again to stop at once)" << std::endl;
    signals.async_wait(on_signal);
  };
  signals.async_wait(on_signal);

  std::optional<RunEnd> outcome;
  asio::co_spawn(io, city_main(world, state, interrupted), [&](std::exception_ptr e, RunEnd o) {
    signals.cancel();
    if (!e) {
      outcome = std::move(o);
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      outcome = RunEnd{1, ex.what(), 0};
    }
  });
  io.run();
  if (!outcome) outcome = RunEnd{1, "the run ended without a result", 0};
  if (!outcome->message.empty()) std::cerr << "\ncorvantis-city: " << outcome->message << std::endl;
  if (const auto left = world.tasks + outcome->tasks_left; left > 0) {
    // An app task that did not end would outlive the apps it refers to.
    std::cerr << "corvantis-city: " << left << " tasks did not end in time" << std::endl;
    std::fflush(nullptr);
    std::_Exit(outcome->code);
  }
  return outcome->code;
}
