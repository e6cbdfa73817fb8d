/*
 * Serialises a road network into one JSON object and stores it on disk without ever leaving a
 * half-written file at the target. write_dataset first finds the bounds and the sorted street
 * names, then streams the head, nodes, edges and names through a BlockWriter that hands text to
 * the stream in 64 KiB blocks. write_dataset_file writes into a file beside the target and renames
 * it over the target only once the stream reports no error.
 */
#include "dataset_file.h"

#include "json/json_write.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cv::importer {
namespace {

// Text collected in a small buffer and passed on in blocks, so that a large
// data set is never held whole in memory.
class BlockWriter {
 public:
  explicit BlockWriter(std::ostream& out) : out_(out) {}
  // The last block, with the closing brace, reaches the stream only here, when write_dataset
  // returns.
  ~BlockWriter() { flush(); }
  std::string& text() {
    // The size check runs before the caller appends, so a block can run past BLOCK by one item;
    // the returned reference stays good after a flush, since clear keeps the same string.
    if (buf_.size() >= BLOCK) flush();
    return buf_;
  }
  void flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

 private:
  static constexpr std::size_t BLOCK = 1 << 16;
  std::ostream& out_;
  std::string buf_;
};

void put_member(std::string& s, const char* key) {
  json::write_string(s, key);
  s += ": ";
}

void put_text_member(std::string& s, const char* key, const std::string& value) {
  put_member(s, key);
  json::write_string(s, value);
  s += ", ";
}

int process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// Puts `from` in the place of `to` in one step, replacing a file there.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  return {static_cast<int>(GetLastError()), std::system_category()};
#else
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
#endif
}

}  // namespace

DatasetTexts osm_texts(std::string source) {
  return {std::move(source), "ODbL 1.0 (Open Database License) \u2014 (c) OpenStreetMap contributors",
          "\u00a9 OpenStreetMap contributors"};
}

void write_dataset(std::ostream& out, const Network& net, const std::vector<std::string>& names,
                   const DatasetTexts& texts) {
  // at(0) throws std::out_of_range on an empty node list, which write_dataset_file turns into its
  // own error. Lows and highs are taken per coordinate, so the corners need not be nodes.
  Position lo = net.nodes.at(0), hi = net.nodes.at(0);
  for (const Position& p : net.nodes) {
    lo = {std::min(lo.lat_e6, p.lat_e6), std::min(lo.lon_e6, p.lon_e6)};
    hi = {std::max(hi.lat_e6, p.lat_e6), std::max(hi.lon_e6, p.lon_e6)};
  }
  // Every e.name must be a valid index into names; only names that some edge uses reach
  // street_names.
  std::vector<bool> carried(names.size(), false);
  for (const Edge& e : net.edges) carried[e.name] = true;
  std::vector<const std::string*> street_names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (carried[i] && !names[i].empty()) street_names.push_back(&names[i]);
  std::sort(street_names.begin(), street_names.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });  // bytewise: code points

  BlockWriter w(out);
  std::string& head = w.text();
  head += '{';
  put_text_member(head, "source", texts.source);
  put_text_member(head, "license", texts.license);
  put_text_member(head, "attribution", texts.attribution);
  put_member(head, "bounds");
  head += '[' + json::repr_double(lo.lat()) + ", " + json::repr_double(lo.lon()) + ", " +
          json::repr_double(hi.lat()) + ", " + json::repr_double(hi.lon()) + "], ";
  put_member(head, "nodes");
  head += '[';
  for (std::size_t i = 0; i < net.nodes.size(); ++i) {
    std::string& s = w.text();
    if (i) s += ", ";
    s += '[' + json::repr_double(net.nodes[i].lat()) + ", " + json::repr_double(net.nodes[i].lon()) + ']';
  }
  w.text() += "], ";
  put_member(w.text(), "edges");
  w.text() += '[';
  for (std::size_t i = 0; i < net.edges.size(); ++i) {
    const Edge& e = net.edges[i];
    std::string& s = w.text();
    if (i) s += ", ";
    s += '[' + std::to_string(e.a) + ", " + std::to_string(e.b) + ", ";
    json::write_string(s, names[e.name]);
    s += ", ";
    json::write_string(s, e.road_class);
    s += ", " + json::repr_double(e.metres) + ']';
  }
  w.text() += "], ";
  put_member(w.text(), "street_names");
  w.text() += '[';
  for (std::size_t i = 0; i < street_names.size(); ++i) {
    std::string& s = w.text();
    if (i) s += ", ";
    json::write_string(s, *street_names[i]);
  }
  w.text() += "]}";
}

void write_dataset_file(const std::string& path, const Network& net, const std::vector<std::string>& names,
                        const DatasetTexts& texts) {
  const auto target = platform::utf8_path(path);
  auto partial = target;
  // The process id keeps two runs writing the same path from sharing one partial file, and the
  // name beside the target keeps the rename within one directory.
  partial += ".partial-" + std::to_string(process_id());
  auto give_up = [&](const std::string& why) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw std::runtime_error("cannot write " + path + ": " + why);
  };
  bool whole = false;
  {
    // The inner block closes the file before it is renamed.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) give_up(std::strerror(errno));
    try {
      write_dataset(out, net, names, texts);
    } catch (const std::exception& e) {
      out.close();
      give_up(e.what());
    }
    // A failed write inside the BlockWriter, its final flush included, leaves the stream in a
    // failed state rather than throwing, and that state is caught here.
    out.flush();
    whole = static_cast<bool>(out);
  }
  if (!whole) give_up("writing failed (is the disk full?)");
  if (std::error_code ec = replace_file(partial, target)) give_up(ec.message());
}

}  // namespace cv::importer
