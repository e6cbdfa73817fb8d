/*
 * Reads the roads of an OpenStreetMap file in two passes through OsmBlocks, turning any library
 * error into InputError. check_input refuses names whose format this build cannot read and files
 * that cannot be opened. read_road_ways keeps the road ways with their names and node ids; a
 * NodeLocations built from those ids then reads the file again for just those nodes' positions.
 */
#include "osm_input.h"

#include "osm_blocks.h"
#include "road_class.h"
#include "text/utf8.h"

#include <osmium/io/file.hpp>
#include <osmium/osm/node.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

namespace cv::importer {
namespace {

#ifdef CORVANTIS_OSM_XML
constexpr bool READS_XML = true;
#else
constexpr bool READS_XML = false;
#endif
#ifdef CORVANTIS_OSM_BZIP2
constexpr bool READS_BZIP2 = true;
#else
constexpr bool READS_BZIP2 = false;
#endif

[[noreturn]] void cannot_read(const std::string& path, const std::exception& e) {
  throw InputError("cannot read " + path + ": " + e.what());
}

}  // namespace

std::string readable_formats() {
  std::string formats = ".osm.pbf";
  if (READS_XML) formats += ", .osm, .osm.gz";
  if (READS_XML && READS_BZIP2) formats += ", .osm.bz2";
  return formats;
}

void check_input(const std::string& path) {
  // The reader would fetch a web address itself; only local files are read.
  if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0)
    throw InputError(path + ": only local files are read");
  // The format and compression are judged from the file name alone; the file's bytes are not read
  // here.
  osmium::io::File file(path);
  using osmium::io::file_compression;
  using osmium::io::file_format;
  const std::string formats = readable_formats();
  bool xml = file.format() == file_format::xml;
  if (file.format() != file_format::pbf && !xml)
    throw InputError("cannot tell the format of " + path + " from its name: this program reads " + formats);
  if (xml && !READS_XML)
    throw InputError(path + " is an XML file (.osm), which this build cannot read: it reads " + formats +
                     " (the Linux build reads .osm and .osm.bz2 too)");
  if (file.compression() == file_compression::bzip2 && !READS_BZIP2)
    throw InputError(path + " is bzip2-compressed, which this build cannot read: it reads " + formats);
  std::error_code ec;
  // The error_code form keeps a failing status lookup from throwing; such a path is then not taken
  // for a folder.
  if (std::filesystem::is_directory(path, ec)) throw InputError(path + " is a folder, not a file");
  // Cleared first so the message carries a reason only when this open attempt set one.
  errno = 0;
  if (!std::ifstream(path, std::ios::binary))
    throw InputError("cannot open " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

RoadWays read_road_ways(const std::string& path, Progress& progress) {
  RoadWays out;
  // Seeded with the empty name at 0, matching RoadWays::names, so every unnamed way shares index
  // 0.
  std::unordered_map<std::string, std::uint32_t> name_index{{"", 0}};
  try {
    OsmBlocks reader{path, osmium::osm_entity_bits::way};
    auto keep_road = [&](osmium::object_id_type id, const TagLookup& tag,
                         const std::vector<osmium::object_id_type>& refs) {
      std::string_view road_class = importer::road_class(tag);
      // Ways with no accepted class or with fewer than two nodes are dropped before their name is
      // stored.
      if (road_class.empty() || refs.size() < 2) return;
      // Repaired here, so that two spellings of one broken name are one name.
      const char* raw_name = tag("name");
      std::string name = text::repair_utf8(raw_name ? raw_name : "");
      // A new name gets the next index, names.size(); a name seen before keeps the index it got
      // first.
      auto [at, fresh] = name_index.try_emplace(name, static_cast<std::uint32_t>(out.names.size()));
      if (fresh) out.names.push_back(std::move(name));
      // first_ref is the length of refs before this way's ids are appended, so the way's ids run
      // from there for ref_count entries.
      out.ways.push_back({id, out.refs.size(), static_cast<std::uint32_t>(refs.size()), at->second, road_class});
      out.refs.insert(out.refs.end(), refs.begin(), refs.end());
    };
    while (reader.next_ways(keep_road)) progress.update("reading roads", reader.offset(), reader.file_size());
    // close() can throw what the reading met, so it stays inside the try.
    reader.close();
  } catch (const std::exception& e) {
    cannot_read(path, e);
  }
  // Files are usually sorted already; this makes the order one's own.
  std::stable_sort(out.ways.begin(), out.ways.end(),
                   [](const RoadWays::Way& a, const RoadWays::Way& b) { return a.id < b.id; });
  // The sort is stable, so ways with equal ids keep their file order; names and refs stay put, as
  // each way points into them by index.
  return out;
}

// The ids are kept sorted and without repeats so find and read can binary-search them; each
// location starts invalid until read fills it.
NodeLocations::NodeLocations(std::vector<osmium::object_id_type> ids) : ids_(std::move(ids)) {
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  ids_.shrink_to_fit();
  locations_.resize(ids_.size());
}

osmium::Location NodeLocations::find(osmium::object_id_type id) const {
  auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (it == ids_.end() || *it != id) return osmium::Location();
  return locations_[static_cast<std::size_t>(it - ids_.begin())];
}

void NodeLocations::read(const std::string& path, Progress& progress) {
  try {
    OsmBlocks reader{path, osmium::osm_entity_bits::node};
    while (osmium::memory::Buffer buffer = reader.next()) {
      for (const osmium::Node& node : buffer.select<osmium::Node>()) {
        // Nodes that no kept way uses are skipped; a node id met twice keeps the later position.
        auto it = std::lower_bound(ids_.begin(), ids_.end(), node.id());
        if (it != ids_.end() && *it == node.id())
          locations_[static_cast<std::size_t>(it - ids_.begin())] = node.location();
      }
      progress.update("reading positions", reader.offset(), reader.file_size());
    }
    reader.close();
  } catch (const std::exception& e) {
    cannot_read(path, e);
  }
}

}  // namespace cv::importer
