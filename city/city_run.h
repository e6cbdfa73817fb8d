// The run itself, once the accounts are ready: the apps open spread over the
// ramp, riders request trips (and order food) at the set rates for the set
// minutes, then the run waits for the trips in flight to end, drivers go
// offline, and every connection closes. A status line on standard error
// tells how it goes each second.
#pragma once

#include "report.h"
#include "state_file.h"
#include "world.h"

namespace cv::city {

// Runs the city with the accounts of state and gives the facts for the
// report. interrupted is set by the signal handler: the run then stops
// requesting, skips the wait for trips in flight and ends.
asio::awaitable<RunFacts> run_city(World& w, const CityState& state, const bool& interrupted);

}  // namespace cv::city
