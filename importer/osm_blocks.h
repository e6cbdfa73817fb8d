// The objects of an OpenStreetMap file block by block, whatever its format:
// an uncompressed .osm.pbf on the calling thread (pbf_blocks.h), XML and
// compressed files through the library's reader with one decoding thread.
#pragma once

#include "pbf_blocks.h"

#include <osmium/io/reader.hpp>
#include <osmium/thread/pool.hpp>

#include <memory>
#include <optional>
#include <string>

namespace cv::importer {

class OsmBlocks {
 public:
  // Opens the file for the objects of `types`, without their metadata.
  // Throws std::exception (the library's errors) when it cannot be read.
  OsmBlocks(const std::string& path, osmium::osm_entity_bits::type types);

  // The next block of objects, an invalid buffer at the end. Throws as above.
  osmium::memory::Buffer next();
  // Visits the ways of the next block (see pbf_ways.h); false at the end.
  // Throws as above.
  bool next_ways(const WayVisitor& visit);
  // Ends the reading; throws what the reading threads met, if anything.
  void close();

  std::size_t offset() const;  // bytes read so far
  std::size_t file_size() const;

 private:
  std::optional<PbfBlocks> pbf_;
  // Otherwise the reader, which ends before the pool that its threads use.
  std::unique_ptr<osmium::thread::Pool> pool_;
  std::unique_ptr<osmium::io::Reader> reader_;
};

}  // namespace cv::importer
