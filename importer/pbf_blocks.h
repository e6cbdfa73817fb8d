// Reading an .osm.pbf file one data block at a time on the calling thread.
// The library's reader decodes ahead on threads of its own and queues what it
// decoded, which on a small file means the whole file in memory at once; here
// one block's bytes, its unpacked data and its objects are all there is.
#pragma once

#include "pbf_ways.h"

#include <osmium/memory/buffer.hpp>
#include <osmium/osm/entity_bits.hpp>

#include <cstddef>
#include <string>

namespace cv::importer {

class PbfBlocks {
 public:
  // Opens the file and reads its header block; objects of other types than
  // `types` are skipped. Throws osmium::pbf_error (data that is no .osm.pbf,
  // or needs what this build cannot decode) or std::system_error (the file
  // cannot be opened or read), with the library reader's messages.
  PbfBlocks(const std::string& path, osmium::osm_entity_bits::type types);
  ~PbfBlocks();
  PbfBlocks(const PbfBlocks&) = delete;
  PbfBlocks& operator=(const PbfBlocks&) = delete;

  // The next buffer of wanted objects in file order, possibly empty; an
  // invalid buffer once the file is read. Throws as the constructor does.
  // A large block comes as several buffers, one at a time.
  osmium::memory::Buffer next();

  // Visits the ways of the next data block, straight from its bytes (the
  // types given to the constructor do not matter here); false once the file
  // is read. Throws as the constructor does, or protozero's exceptions.
  bool next_ways(const WayVisitor& visit);

  std::size_t offset() const { return offset_; }  // bytes read so far
  std::size_t file_size() const { return file_size_; }

 private:
  std::size_t next_blob_size(const char* type);
  std::string read_blob(std::size_t size);
  bool read_exactly(char* to, std::size_t size);

  int fd_;
  std::size_t file_size_;
  std::size_t offset_ = 0;
  osmium::osm_entity_bits::type types_;
  // The decoder fills a buffer of fixed size and chains each full one to the
  // next, newest outermost: the rest of the present block, oldest first.
  osmium::memory::Buffer rest_;
};

}  // namespace cv::importer
