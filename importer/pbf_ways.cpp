/*
 * Reads the ways of one PrimitiveBlock straight from its protobuf bytes, without building library
 * objects. visit_pbf_ways first collects the block's string table, then walks every group and
 * passes each way to visit_way, which decodes its id, node ids and tags and calls the visitor. The
 * tag lookup, the tags and the node id list handed to the visitor are valid only during that call.
 */
#include "pbf_ways.h"

#include <osmium/io/detail/protobuf_tags.hpp>
#include <osmium/io/detail/pbf.hpp>
#include <protozero/pbf_message.hpp>
#include <protozero/varint.hpp>

#include <cstdint>
#include <cstring>

namespace cv::importer {
namespace {

namespace fmt = osmium::io::detail::OSMFormat;
using protozero::pbf_wire_type;
using protozero::tag_and_type;

// The block's strings, each ended by a NUL so that a lookup reads it as the
// library's objects would.
class StringTable {
 public:
  void read(protozero::data_view data) {
    if (!starts_.empty()) throw osmium::pbf_error{"more than one stringtable in pbf file"};
    protozero::pbf_message<fmt::StringTable> table{data};
    while (table.next(fmt::StringTable::repeated_bytes_s, pbf_wire_type::length_delimited)) {
      auto s = table.get_view();
      // The length is checked before anything is copied; the message quotes only the string's
      // first 20 bytes.
      if (s.size() > osmium::max_osm_string_length)
        throw osmium::pbf_error{"overlong string (" + std::string(s.data(), 20) + "...) in string table"};
      // starts_ holds each string's offset into text_, so string i is the NUL-ended text from
      // text_.c_str() + starts_[i].
      starts_.push_back(text_.size());
      text_.append(s.data(), s.size());
      text_ += '\0';
    }
  }
  const char* at(std::uint64_t i) const {
    // A string id beyond the table throws instead of reading past text_.
    if (i >= starts_.size()) throw osmium::pbf_error{"string id out of range"};
    return text_.c_str() + starts_[i];
  }

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
};

// Packed varints, read front to back.
struct Varints {
  const char* at = nullptr;
  const char* end = nullptr;
  Varints() = default;
  // Only views into the way's bytes are held, nothing is copied, so the block's bytes must outlive
  // them.
  explicit Varints(protozero::data_view d) : at(d.data()), end(d.data() + d.size()) {}
  bool empty() const { return at == end; }
  // Decodes one varint and moves `at` past it; protozero throws when the data ends inside a
  // varint.
  std::uint64_t next() { return protozero::decode_varint(&at, end); }
};

void visit_way(protozero::data_view data, const StringTable& strings, std::vector<osmium::object_id_type>& refs,
               const WayVisitor& visit) {
  osmium::object_id_type id = 0;
  Varints keys, vals, ref_deltas, lats, lons;
  protozero::pbf_message<fmt::Way> way{data};
  // Fields may come in any order; a repeated field replaces the earlier one and unknown fields are
  // skipped.
  while (way.next()) {
    switch (way.tag_and_type()) {
      case tag_and_type(fmt::Way::required_int64_id, pbf_wire_type::varint): id = way.get_int64(); break;
      case tag_and_type(fmt::Way::packed_uint32_keys, pbf_wire_type::length_delimited): keys = Varints(way.get_view()); break;
      case tag_and_type(fmt::Way::packed_uint32_vals, pbf_wire_type::length_delimited): vals = Varints(way.get_view()); break;
      case tag_and_type(fmt::Way::packed_sint64_refs, pbf_wire_type::length_delimited): ref_deltas = Varints(way.get_view()); break;
      case tag_and_type(fmt::Way::packed_sint64_lat, pbf_wire_type::length_delimited): lats = Varints(way.get_view()); break;
      case tag_and_type(fmt::Way::packed_sint64_lon, pbf_wire_type::length_delimited): lons = Varints(way.get_view()); break;
      default: way.skip();
    }
  }
  // Node ids are delta-coded; with positions on the way (lats, lons) a node
  // counts only where all three lists still have an entry.
  refs.clear();
  osmium::object_id_type ref = 0;
  bool with_positions = !lats.empty();
  while (!ref_deltas.empty() && (!with_positions || (!lats.empty() && !lons.empty()))) {
    // Each delta is zigzag-decoded and added to the previous id: deltas 5, 2, -1, stored as 10, 4,
    // 1, give ids 5, 7, 6.
    ref += protozero::decode_zigzag64(ref_deltas.next());
    refs.push_back(ref);
    // Positions are only stepped past, not kept; the step is what lets a shorter lats or lons list
    // cut the node list short.
    if (with_positions) lats.next(), lons.next();
  }
  // Tags pair keys and values while both lists last; every id is checked.
  std::vector<std::pair<const char*, const char*>> tags;
  while (!keys.empty() && !vals.empty()) {
    const char* k = strings.at(static_cast<std::uint32_t>(keys.next()));
    const char* v = strings.at(static_cast<std::uint32_t>(vals.next()));
    tags.emplace_back(k, v);
  }
  // A linear search over this way's tags, first match winning, nullptr when the key is absent; the
  // returned text lives in the block's StringTable.
  TagLookup tag = [&](const char* key) -> const char* {
    for (const auto& [k, v] : tags)
      if (std::strcmp(k, key) == 0) return v;
    return nullptr;
  };
  visit(id, tag, refs);
}

}  // namespace

void visit_pbf_ways(std::string_view block, const WayVisitor& visit) {
  const protozero::data_view data{block.data(), block.size()};
  // The string table first, wherever the block keeps it.
  StringTable strings;
  // The table may follow the groups, so the block is scanned twice, this first time only for the
  // table.
  protozero::pbf_message<fmt::PrimitiveBlock> head{data};
  while (head.next()) {
    if (head.tag_and_type() == tag_and_type(fmt::PrimitiveBlock::required_StringTable_stringtable,
                                            pbf_wire_type::length_delimited))
      strings.read(head.get_view());
    else
      head.skip();
  }
  // One id list serves every way of the block; visit_way clears it each time, so its storage is
  // reused.
  std::vector<osmium::object_id_type> refs;
  protozero::pbf_message<fmt::PrimitiveBlock> groups{data};
  while (groups.next(fmt::PrimitiveBlock::repeated_PrimitiveGroup_primitivegroup, pbf_wire_type::length_delimited)) {
    protozero::pbf_message<fmt::PrimitiveGroup> group = groups.get_message();
    // Nodes, relations and other group fields are skipped; ways are visited in the order the block
    // holds them.
    while (group.next()) {
      if (group.tag_and_type() == tag_and_type(fmt::PrimitiveGroup::repeated_Way_ways, pbf_wire_type::length_delimited))
        visit_way(group.get_view(), strings, refs, visit);
      else
        group.skip();
    }
  }
}

}  // namespace cv::importer
