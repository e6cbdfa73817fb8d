// A hash map from 64-bit keys to 32-bit values in two flat arrays (open
// addressing, linear probing, at most 3/4 full): 12 bytes a slot, where a
// node-based map spends about 40 bytes and an allocation on each entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cv::importer {

class FlatMap {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;  // marks a free slot; no value may be NONE

  // The key's value and false when the key is there; else stores `value` and
  // returns it with true.
  std::pair<std::uint32_t, bool> try_emplace(std::uint64_t key, std::uint32_t value);
  // The key's value, NONE when the key is not there.
  std::uint32_t find(std::uint64_t key) const;
  std::size_t size() const { return size_; }

 private:
  std::size_t slot_of(std::uint64_t key) const;
  void grow();

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;  // NONE: the slot is free
  std::size_t size_ = 0;
};

}  // namespace cv::importer
