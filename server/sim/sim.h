// The autodrive simulation: legs per driver, advanced every half second on a
// thread of its own.
#pragma once

#include "geo/roads.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cv::sim {

class Sim;

// The process-wide engine (SIM), created at start-up with no legs.
Sim& engine();
void create_engine();
// Starts the background thread that runs sim_loop for the life of the process.
void start_thread();

}  // namespace cv::sim
