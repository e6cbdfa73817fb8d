// The airports and airlines data sets, kept prepared for the flight routes
// and read again whenever their file changes.
#pragma once

#include "platform/platform.h"
#include "services/data_file.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::services {

struct AirportIndex {
  struct Entry {
    std::string encoded;  // the airport object as the answer writes it
    // "code", "city" and "name" lower-cased; nothing when the member is not a text.
    std::optional<std::string> code, city, name;
  };
  std::vector<Entry> entries;  // in the file's order
  // When every entry is searchable: their lower-cased "code", "city" and
  // "name", each followed by a 0xFF byte (which valid UTF-8 never holds, so no
  // match can span two members), one entry after another; and where each
  // entry begins.
  std::string haystack;
  std::vector<std::size_t> starts;

  // The answer {"airports": [...]} for a search text (lower-cased, valid
  // UTF-8; empty for the first entries). Throws when a searched entry is
  // malformed.
  std::string search(std::string_view lowered_q, std::size_t limit) const;
};

struct AirlineList {
  boost::json::value doc;    // the whole file as parsed
  std::shared_ptr<const platform::KeptBytes> encoded;  // doc as the answer writes it
  const boost::json::array& airlines() const;  // throws when missing or not an array
};

AirportIndex prepare_airports(boost::json::value doc);
AirlineList prepare_airlines(boost::json::value doc);

// The kept copies of airports.json and airlines.json of the data folder.
struct FlightFiles {
  explicit FlightFiles(const std::string& data_dir);
  DataFile<AirportIndex> airports;
  DataFile<AirlineList> airlines;
};

}  // namespace cv::services
