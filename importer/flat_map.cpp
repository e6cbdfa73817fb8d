/*
 * Inserts and looks up by probing forward from the hashed slot until a free slot or the key turns
 * up. Since nothing is ever deleted, a free slot always ends a key's run, and the table never
 * fills, so every probe ends.
 */
#include "flat_map.h"

namespace cv::importer {

// The first slot to try: Fibonacci hashing, the top bits of key * 2^64/phi.
std::size_t FlatMap::slot_of(std::uint64_t key) const {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & (keys_.size() - 1);
}

std::pair<std::uint32_t, bool> FlatMap::try_emplace(std::uint64_t key, std::uint32_t value) {
  // Grows before an insert would pass 3/4: at 1024 slots 768 entries fit and the 769th doubles the
  // table. The first insert grows the empty table.
  if ((size_ + 1) * 4 > keys_.size() * 3) grow();
  for (std::size_t i = slot_of(key);; i = (i + 1) & (keys_.size() - 1)) {
    if (values_[i] == NONE) {
      keys_[i] = key;
      values_[i] = value;
      ++size_;
      return {value, true};
    }
    if (keys_[i] == key) return {values_[i], false};
  }
}

std::uint32_t FlatMap::find(std::uint64_t key) const {
  if (keys_.empty()) return NONE;
  for (std::size_t i = slot_of(key);; i = (i + 1) & (keys_.size() - 1)) {
    if (values_[i] == NONE || keys_[i] == key) return values_[i];
  }
}

void FlatMap::grow() {
  std::vector<std::uint64_t> keys = std::move(keys_);
  std::vector<std::uint32_t> values = std::move(values_);
  keys_.assign(keys.empty() ? 1024 : keys.size() * 2, 0);
  values_.assign(keys_.size(), NONE);
  size_ = 0;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (values[i] != NONE) try_emplace(keys[i], values[i]);
}

}  // namespace cv::importer
