// Makes the run's accounts ready before the city opens: the administrator
// signed in, every driver and rider with a working token (tokens kept from a
// previous run are checked with GET /api/me, and only missing or refused
// ones are made again: registered, or signed in when the address exists),
// and every driver's subscription active (through the console's route).
// The state file is written as accounts are made, so a stopped set-up keeps
// what it made.
#pragma once

#include "state_file.h"
#include "world.h"

#include <stdexcept>
#include <string>

namespace cv::city {

// A failure that ends the run before it starts: the message is for people.
struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Connections for the set-up and other requests outside the run: the same
// platform, recorded nowhere.
HttpContext setup_context(const World& w);

// Asks GET /api/health; throws SetupError when the platform does not answer.
asio::awaitable<void> check_reachable(World& w);

// Brings state to opts.drivers drivers and opts.riders riders, all ready.
// Throws SetupError (a refused administrator, a registration that keeps
// failing) or StateFileError; returns early when the world is stopped.
asio::awaitable<void> prepare_accounts(World& w, CityState& state, const std::string& state_path);

}  // namespace cv::city
