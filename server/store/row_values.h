// Reading a result row's values the way the routes compute with them.
#pragma once

#include "store/store.h"

#include <string_view>

namespace cv {

// A row's number; an absent column, a null or a text that is no number fails
// (std::runtime_error or json::ConvertError), as arithmetic on a missing
// value fails: the request becomes 500 SERVER.
double num(const Row& row, std::string_view column);

}  // namespace cv
