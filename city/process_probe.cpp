/*
 * Reads processor time and memory from Linux /proc. find_listener maps a loopback host and port to
 * a pid in two passes. First it collects the socket inodes listening on that port from the tcp and
 * tcp6 tables. Then it searches each process's fd links for one of those inodes. sample_process
 * parses /proc/<pid>/stat and status; sample_self takes its times from getrusage and its memory
 * from its own status file.
 */
#include "process_probe.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_set>

namespace cv::city {
namespace {

// Socket inodes in LISTEN state on the port, from one /proc/net table.
void listening_inodes(const char* table, int port, std::unordered_set<std::string>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    // Lines with fewer than ten fields are skipped; the tenth field is the socket inode.
    if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    const auto colon = local.rfind(':');
    // State 0A is LISTEN. The local address is hex IP:hex port, so port 8080 appears as 1F90.
    if (state != "0A" || colon == std::string::npos) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) out.insert(inode);
  }
}

// "VmRSS:   1234 kB" and the like, in MB.
double status_mb(const std::string& status, const char* key) {
  // Parses the kB number that follows the key and divides it by 1024; a missing key gives 0.
  auto at = status.find(key);
  if (at == std::string::npos) return 0;
  return std::strtod(status.c_str() + at + std::char_traits<char>::length(key), nullptr) / 1024.0;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<int> find_listener(const std::string& host, int port) {
  // Only loopback names are looked up, since /proc shows only the processes of this machine.
  if (host != "127.0.0.1" && host != "localhost" && host != "::1" && host != "[::1]") return std::nullopt;
  std::unordered_set<std::string> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return std::nullopt;
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<int> found;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string fd_dir = "/proc/" + std::string(e->d_name) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;
    while (dirent* f = ::readdir(fds)) {
      char target[64];
      const std::string link = fd_dir + "/" + f->d_name;
      // readlink does not terminate the text, so the length n is used; socket links read
      // socket:[inode].
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string t(target, static_cast<std::size_t>(n));
      // substr(8, size-9) strips "socket:[" and the closing bracket, leaving the inode to match.
      if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9))) {
        // The first process found holding the socket wins; processes whose fd directory cannot be
        // opened are passed over.
        found = pid;
        break;
      }
    }
    ::closedir(fds);
    if (found) break;
  }
  ::closedir(proc);
  return found;
}

std::optional<ProcessSample> sample_process(int pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces or ')', so fields are counted from the last
  // ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the command's ")": state is field 3, utime 14, stime 15.
  std::istringstream f(stat.substr(close + 2));
  std::string skip;
  // Skips fields 3 to 13, eleven in all, so utime and stime come next.
  for (int field = 3; field < 14; ++field) f >> skip;
  double utime = 0, stime = 0;
  if (!(f >> utime >> stime)) return std::nullopt;
  const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
  ProcessSample s;
  // stat counts clock ticks; dividing by _SC_CLK_TCK gives seconds.
  s.cpu_seconds = (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  s.rss_mb = status_mb(status, "VmRSS:");
  s.peak_rss_mb = status_mb(status, "VmHWM:");
  return s;
}

ProcessSample sample_self() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  const std::string status = slurp("/proc/self/status");
  return {secs(u.ru_utime) + secs(u.ru_stime), status_mb(status, "VmRSS:"), status_mb(status, "VmHWM:")};
}

}  // namespace cv::city
