/*
 * Turns the arguments after the program name into Options, throwing UsageError at the first one
 * that is wrong. parse_options walks them once, splitting --key=value, and hands --bbox values to
 * parse_box, which splits them at commas and reads each piece with parse_degrees.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace cv::importer {
namespace {

// The piece must be one whole number: from_chars skips no spaces, so " 2" fails, and "nan" parses
// but is refused as not finite. `whole` is the full argument, quoted in the message.
double parse_degrees(std::string_view text, const std::string& whole) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    throw UsageError("--bbox wants four numbers S,W,N,E, got '" + whole + "'");
  return v;
}

}  // namespace

geo::Bounds parse_box(const std::string& text) {
  std::vector<double> v;
  std::size_t from = 0;
  // On the last piece comma is npos, so substr runs to the text's end. An empty piece, as in
  // "1,2,,4", throws here before the count is checked.
  for (;;) {
    std::size_t comma = text.find(',', from);
    v.push_back(parse_degrees(std::string_view(text).substr(from, comma - from), text));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (v.size() != 4) throw UsageError("--bbox wants four numbers S,W,N,E, got '" + text + "'");
  geo::Bounds b{v[0], v[1], v[2], v[3]};
  // Only the outer sides are tested, yet with the order test below every accepted side lies in
  // range: south 95 with north 96 fails here, south 95 with north 80 fails below.
  if (b.south < -90 || b.north > 90 || b.west < -180 || b.east > 180)
    throw UsageError("--bbox " + text + ": latitudes lie within -90..90, longitudes within -180..180");
  // Equal sides fail too, so a flat box such as "1,2,1,4" is refused.
  if (b.south >= b.north || b.west >= b.east)
    throw UsageError("--bbox " + text + ": south must lie below north and west below east");
  return b;
}

Options parse_options(int argc, const char* const* argv) {
  Options o;
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    // Only a long option splits, at its first '=': "--name=" gives an empty value, while "-o=x"
    // stays whole and fails as an unknown option.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      inline_value = arg.substr(arg.find('=') + 1);
      arg.erase(arg.find('='));
    }
    // Without an '=' part the next argument is taken even if it looks like an option, so "-o
    // --progress" names the output file --progress.
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) throw UsageError(arg + " wants a value");
      return args[++i];
    };
    auto no_value = [&] {
      if (inline_value) throw UsageError(arg + " takes no value");
    };
    if (arg == "-h" || arg == "--help") {
      no_value(), o.help = true;
    } else if (arg == "--version") {
      no_value(), o.version = true;
    } else if (arg == "--largest-component") {
      no_value(), o.largest_component = true;
    } else if (arg == "--progress") {
      no_value(), o.progress = true;
    } else if (arg == "-o" || arg == "--output") {
      o.output = value();
    } else if (arg == "--bbox") {
      o.box = parse_box(value());
    } else if (arg == "--name") {
      o.name = value();
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else if (!o.input.empty()) {
      throw UsageError("one input file only, got '" + o.input + "' and '" + arg + "'");
    } else {
      o.input = arg;
    }
  }
  // Help and version skip the required files, but every argument was checked in the loop, so an
  // unknown option beside --help still fails.
  if (o.help || o.version) return o;
  if (o.input.empty()) throw UsageError("no input file given");
  if (o.output.empty()) throw UsageError("no output file given (-o FILE)");
  return o;
}

std::string usage_text(const std::string& formats) {
  return "Usage: corvantis-import INPUT -o OUTPUT [options]\n"
         "Turns the drivable roads of an OpenStreetMap file into a road data set for\n"
         "corvantis-server (run it with CORVANTIS_ROADS=OUTPUT).\n"
         "This build reads " + formats + ".\n"
         "\n"
         "  -o, --output FILE      the data set to write (replaced only when complete)\n"
         "  --bbox S,W,N,E         keep the roads inside this box, cut at its edge\n"
         "  --largest-component    keep only the largest connected part of the roads\n"
         "  --name TEXT            the data set's \"source\" text\n"
         "  --progress             show progress on standard error (always on a terminal)\n"
         "  -h, --help             this text\n"
         "  --version              the program's version\n"
         "\n"
         "Exit status: 0 done, 1 the input cannot be read or holds no roads, or the\n"
         "output cannot be written, 2 a wrong command line.\n";
}

}  // namespace cv::importer
