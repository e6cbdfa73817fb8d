#include "osm_blocks.h"

// The formats and compressions that the library's reader then knows.
#include <osmium/io/file.hpp>
#include <osmium/osm/way.hpp>
#include <osmium/io/gzip_compression.hpp>
#include <osmium/io/pbf_input.hpp>
#ifdef CORVANTIS_OSM_XML
#include <osmium/io/xml_input.hpp>
#endif
#ifdef CORVANTIS_OSM_BZIP2
#include <osmium/io/bzip2_compression.hpp>
#endif

namespace cv::importer {
namespace {

// Decoding threads of the library's reader: one keeps the reading ahead of
// the graph building while holding few decoded blocks in memory at once.
constexpr int DECODE_THREADS = 1;

}  // namespace

OsmBlocks::OsmBlocks(const std::string& path, osmium::osm_entity_bits::type types) {
  osmium::io::File file(path);
  if (file.format() == osmium::io::file_format::pbf && file.compression() == osmium::io::file_compression::none) {
    pbf_.emplace(path, types);
    return;
  }
  pool_ = std::make_unique<osmium::thread::Pool>(DECODE_THREADS);
  reader_ = std::make_unique<osmium::io::Reader>(file, types, osmium::io::read_meta::no, *pool_);
}

osmium::memory::Buffer OsmBlocks::next() { return pbf_ ? pbf_->next() : reader_->read(); }

bool OsmBlocks::next_ways(const WayVisitor& visit) {
  if (pbf_) return pbf_->next_ways(visit);
  osmium::memory::Buffer buffer = reader_->read();
  if (!buffer) return false;
  std::vector<osmium::object_id_type> refs;
  for (const osmium::Way& way : buffer.select<osmium::Way>()) {
    const auto& tags = way.tags();
    refs.clear();
    for (const osmium::NodeRef& n : way.nodes()) refs.push_back(n.ref());
    visit(way.id(), [&](const char* key) { return tags.get_value_by_key(key); }, refs);
  }
  return true;
}

void OsmBlocks::close() {
  if (reader_) reader_->close();
}

std::size_t OsmBlocks::offset() const { return pbf_ ? pbf_->offset() : reader_->offset(); }

std::size_t OsmBlocks::file_size() const { return pbf_ ? pbf_->file_size() : reader_->file_size(); }

}  // namespace cv::importer
