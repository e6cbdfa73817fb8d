// Placeholder until the simulation lands: no legs, no thread.
#include "sim/sim.h"

namespace cv::sim {

void create_engine() {}
void start_thread() {}

}  // namespace cv::sim
