/*
 * Reads one column of a result row as a double, refusing an absent column or a null before
 * converting.
 */
#include "store/row_values.h"

#include "json/values.h"

#include <stdexcept>
#include <string>

namespace cv {

double num(const Row& row, std::string_view column) {
  const auto* v = row.if_contains(column);
  if (!v || v->is_null()) throw std::runtime_error("the column " + std::string(column) + " holds no value");
  return json::to_float(*v);
}

}  // namespace cv
