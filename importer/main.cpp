// corvantis-import: an OpenStreetMap file in, a road data set for the server out.
#include "dataset_file.h"
#include "import.h"
#include "options.h"
#include "osm_input.h"

#include <osmium/version.hpp>

#include <exception>
#include <filesystem>
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using namespace cv::importer;

// The "source" text when --name gives none: the input's file name and the box.
std::string default_source(const Options& o) {
  std::string s = "OpenStreetMap data from " + std::filesystem::path(o.input).filename().string();
  if (o.box) s += ", clipped to the box " + box_text(*o.box);
  return s;
}

int run(const Options& o, Progress& progress) {
  ImportResult r = import_roads({o.input, o.box, o.largest_component}, progress);
  write_dataset_file(o.output, r.network, r.names, osm_texts(o.name ? *o.name : default_source(o)));
  progress.finish(o.output + ": " + std::to_string(r.network.nodes.size()) + " nodes, " +
                  std::to_string(r.network.edges.size()) + " edges" +
                  (r.missing_nodes ? "; way nodes not in the input: " + std::to_string(r.missing_nodes) : std::string()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // One heap for the reading threads too: their blocks are freed and reused
  // instead of each thread holding a heap of its own.
  mallopt(M_ARENA_MAX, 1);
#endif
  Options o;
  try {
    o = parse_options(argc - 1, argv + 1);
  } catch (const UsageError& e) {
    std::cerr << "corvantis-import: " << e.what() << "\n(corvantis-import --help shows the options)\n";
    return EXIT_USAGE;
  }
  if (o.help) {
    std::cout << usage_text(readable_formats());
    return 0;
  }
  if (o.version) {
    std::cout << "corvantis-import v0 (libosmium " LIBOSMIUM_VERSION_STRING "; reads " << readable_formats()
              << ")\n";
    return 0;
  }
  Progress progress(o.progress || stderr_is_terminal());
  try {
    return run(o, progress);
  } catch (const std::exception& e) {
    progress.break_line();
    std::cerr << "corvantis-import: " << e.what() << "\n";
    return EXIT_INPUT;
  }
}
