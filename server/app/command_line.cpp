/*
 * Turns the arguments after the program's name into one action, with the reason when they are
 * wrong, and gives the fixed help and version texts. Only the first argument picks the action.
 * --backup alone takes a second argument, and every action refuses anything after its own
 * arguments.
 */
#include "app/command_line.h"

#include <sqlite3.h>

#include <boost/version.hpp>

namespace cv::app {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine c;
  // Marks the result Wrong, stores the message and returns a copy, so each error branch ends in a
  // single return.
  auto wrong = [&c](std::string what) {
    c.action = CommandLine::Action::Wrong;
    c.wrong = std::move(what);
    return c;
  };
  // With no arguments the default action, Serve, stays.
  if (args.empty()) return c;
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") c.action = CommandLine::Action::Help;
  else if (first == "--version") c.action = CommandLine::Action::Version;
  else if (first == "--backup") {
    // For example, {"--backup"} and {"--backup", ""} both end here as Wrong.
    if (args.size() < 2 || args[1].empty()) return wrong("--backup wants the file to write");
    c.action = CommandLine::Action::Backup;
    c.backup_file = args[1];
    // wrong overwrites the action set above, so {"--backup", "f", "x"} ends as Wrong.
    if (args.size() > 2) return wrong("unexpected argument after --backup FILE: '" + args[2] + "'");
    return c;
  } else {
    return wrong("unknown argument '" + first + "'");
  }
  // Reached only for -h, --help and --version, which take nothing after them; {"--help", "x"}
  // gives "unexpected argument after --help: 'x'".
  if (args.size() > 1) return wrong("unexpected argument after " + first + ": '" + args[1] + "'");
  return c;
}

// The defaults listed here are literal text, and this function reads no settings.
std::string usage_text() {
  return "Usage: corvantis-server [--backup FILE | --help | --version]\n"
         "Serves the Corvantis platform (the API, the rider, driver and console apps) over\n"
         "HTTP until stopped by SIGTERM or SIGINT (Ctrl-C). Settings come from the\n"
         "environment; a variable that is set replaces the default, even when empty.\n"
         "\n"
         "  --backup FILE   copy the database (CORVANTIS_DB) to FILE while servers keep\n"
         "                  using it; FILE is replaced only by a complete copy\n"
         "  -h, --help      this text\n"
         "  --version       the program's version\n"
         "\n"
         "Settings (default):\n"
         "  CORVANTIS_DB              the database file (corvantis.db beside the program)\n"
         "  CORVANTIS_PORT            the API's port on every IPv4 interface (8791)\n"
         "  CORVANTIS_ROADS           the road data set (data/roads.json beside the program)\n"
         "  CORVANTIS_ADMIN_EMAIL     the administrator seeded into a new database\n"
         "                            (admin@corvantis.local)\n"
         "  CORVANTIS_ADMIN_PASSWORD  its first password (ResetNow!7381)\n"
         "  CORVANTIS_SIM_SPEED       simulated cars' speed in metres per second (13.9)\n"
         "  CORVANTIS_METRICS         an address such as 127.0.0.1:9791 answering\n"
         "                            GET /metrics for Prometheus (empty: none)\n"
         "  CORVANTIS_ACCESS_LOG      a file for one JSON line per request, - for standard\n"
         "                            output, reopened on SIGHUP (empty: none)\n"
         "  CORVANTIS_STOP_SECONDS    how long a stop waits for requests under way (10)\n"
         "\n"
         "Signals: SIGTERM or SIGINT stops accepting, lets the requests under way finish,\n"
         "closes the database and ends with status 0; a second one ends at once.\n"
         "SIGHUP reopens the access log.\n"
         "Exit status: 0 stopped or done, 1 start-up or the backup failed (or a second\n"
         "stop signal), 2 a wrong command line.\n";
}

std::string version_line() {
  // BOOST_VERSION holds major * 100000 + minor * 100 + patch, so 108300 gives "1.83"; the patch
  // number is left out.
  return std::string("corvantis-server v0 (SQLite ") + sqlite3_libversion() + ", Boost " +
         std::to_string(BOOST_VERSION / 100000) + "." + std::to_string(BOOST_VERSION / 100 % 1000) + ")\n";
}

}  // namespace cv::app
