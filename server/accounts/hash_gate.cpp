/*
 * Clamps the slot count to at least one, both when given and when derived from cores.
 */
#include "accounts/hash_gate.h"

#include <algorithm>

namespace cv::accounts {

HashGate::HashGate(unsigned slots) : free_(static_cast<std::ptrdiff_t>(std::max(1u, slots))) {}

// For example, 8 cores give 4 slots, and 1 core or 0 (unknown) give 1.
unsigned HashGate::slots_for(unsigned cores) { return std::max(1u, cores / 2); }

}  // namespace cv::accounts
