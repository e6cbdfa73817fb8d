/*
 * Reads an uncompressed .osm.pbf straight from its file descriptor as a row of blobs, each sized
 * by the BlobHeader before it. The constructor checks the header blob; next() then decodes one
 * data blob at a time with the library's decoder and hands out its buffers, while next_ways()
 * unpacks a data blob and passes its bytes to visit_pbf_ways. All reading goes through
 * read_exactly, which keeps offset_.
 */
#include "pbf_blocks.h"

#include <osmium/io/detail/pbf.hpp>
#include <osmium/io/detail/pbf_decoder.hpp>
#include <osmium/io/detail/protobuf_tags.hpp>
#include <osmium/io/detail/read_write.hpp>
#include <osmium/io/error.hpp>
#include <osmium/util/file.hpp>
#include <protozero/pbf_message.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace cv::importer {
namespace {

namespace od = osmium::io::detail;

// A file is a row of (4-byte big-endian header length, BlobHeader, Blob).
std::uint32_t big_endian(const std::array<char, 4>& b) {
  // Each byte goes through unsigned char first so a byte above 0x7F does not sign-extend; bytes 00
  // 00 01 02 give 258.
  auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
  return (u(0) << 24U) | (u(1) << 16U) | (u(2) << 8U) | u(3);
}

// The size of the Blob that the BlobHeader announces, which must be of `type`.
std::size_t blob_size_in(const std::string& header, const char* type) {
  using Tags = od::FileFormat::BlobHeader;
  protozero::pbf_message<Tags> message{header};
  protozero::data_view found_type;
  std::size_t size = 0;
  // Fields other than type and datasize are skipped, and a repeated field keeps its last value.
  while (message.next()) {
    switch (message.tag_and_type()) {
      case protozero::tag_and_type(Tags::required_string_type, protozero::pbf_wire_type::length_delimited):
        found_type = message.get_view();
        break;
      case protozero::tag_and_type(Tags::required_int32_datasize, protozero::pbf_wire_type::varint):
        size = static_cast<std::size_t>(message.get_int32());
        break;
      default:
        message.skip();
    }
  }
  if (size == 0) throw osmium::pbf_error{"PBF format error: BlobHeader.datasize missing or zero."};
  if (std::strncmp(type, found_type.data(), found_type.size()) != 0)
    throw osmium::pbf_error{"blob does not have expected type (OSMHeader in first blob, OSMData in following blobs)"};
  return size;
}

}  // namespace

PbfBlocks::PbfBlocks(const std::string& path, osmium::osm_entity_bits::type types)
    : fd_(od::open_for_reading(path)), file_size_(osmium::file_size(fd_)), types_(types) {
  try {
    // Checks the header block (an empty file fails here too, as "no data").
    od::decode_header(read_blob(next_blob_size("OSMHeader")));
  } catch (...) {
    // A constructor that throws runs no destructor, so the descriptor opened in the initializers
    // is closed here before the error goes on.
    od::reliable_close(fd_);
    throw;
  }
}

PbfBlocks::~PbfBlocks() {
  try {
    // Errors from closing are swallowed because an exception leaving a destructor would end the
    // program.
    od::reliable_close(fd_);
  } catch (...) {  // nothing was written: a failed close loses nothing
  }
}

osmium::memory::Buffer PbfBlocks::next() {
  // An empty rest_ means the previous block is used up, so the next data blob is read and decoded
  // whole.
  if (!rest_) {
    std::size_t size = next_blob_size("OSMData");
    // Zero means the file has ended; the invalid buffer tells the caller so.
    if (size == 0) return osmium::memory::Buffer();
    rest_ = od::PBFDataBlobDecoder{read_blob(size), types_, osmium::io::read_meta::no}();
  }
  // While buffers are chained, one is detached per call; the outer buffer goes out last, leaving
  // rest_ invalid so the next call reads a new blob.
  if (rest_.has_nested_buffers()) return std::move(*rest_.get_last_nested());
  return std::exchange(rest_, osmium::memory::Buffer());
}

bool PbfBlocks::next_ways(const WayVisitor& visit) {
  std::size_t size = next_blob_size("OSMData");
  if (size == 0) return false;
  // decode_blob unpacks into `unpacked`, which stays alive until the block's ways have been
  // visited.
  std::string unpacked;
  auto block = od::decode_blob(read_blob(size), unpacked);
  visit_pbf_ways({block.data(), block.size()}, visit);
  return true;
}

bool PbfBlocks::read_exactly(char* to, std::size_t size) {
  // A read may return fewer bytes than asked, so it repeats until all have come; a return of 0
  // means the file ended.
  for (std::size_t done = 0; done < size;) {
    auto got = od::reliable_read(fd_, to + done, static_cast<unsigned int>(size - done));
    if (got == 0) return false;
    done += static_cast<std::size_t>(got);
  }
  offset_ += size;
  return true;
}

// The size of the next Blob, 0 at the end of the file (a header length of 0
// ends it too, as for the library's reader).
std::size_t PbfBlocks::next_blob_size(const char* type) {
  std::array<char, 4> length{};
  // A file that ends before four more bytes counts as the normal end.
  if (!read_exactly(length.data(), length.size())) return 0;
  std::uint32_t header_size = big_endian(length);
  if (header_size == 0) return 0;
  if (header_size > static_cast<std::uint32_t>(od::max_blob_header_size))
    throw osmium::pbf_error{"invalid BlobHeader size (> max_blob_header_size)"};
  return blob_size_in(read_blob(header_size), type);
}

std::string PbfBlocks::read_blob(std::size_t size) {
  // The size is checked before the string is allocated, so a bad length throws instead of
  // reserving a huge buffer.
  if (size > od::max_uncompressed_blob_size) throw osmium::pbf_error{"invalid blob size: " + std::to_string(size)};
  std::string blob(size, '\0');
  if (!read_exactly(blob.data(), size)) throw osmium::pbf_error{"unexpected EOF"};
  return blob;
}

}  // namespace cv::importer
