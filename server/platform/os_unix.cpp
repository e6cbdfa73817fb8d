// Linux side of the platform layer: /proc/self/exe, OpenSSL libcrypto,
// answers sent with sendmsg and sendfile, the open-file limit.
#include "platform/platform.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace cv::platform {

// readlink does not add a terminating zero, so the length comes from its return value; one byte is
// kept spare. "/opt/x/srv" gives "/opt/x", and "/srv" gives "/" because its only slash is at
// position 0.
std::string executable_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot find the server program's own path");
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A slash is added only when dir lacks one: ("a/", "b") and ("a", "b") both give "a/b", and an
// empty dir gives "/b".
std::string path_join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

void random_bytes(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("secure random source failed");
}

// Returns the raw 32-byte digest, not hex. If the fetch failed, the null is kept and every call
// throws.
std::string sha256(std::string_view data) {
  // Fetched once: an implicit fetch at every call costs more than the hash.
  static EVP_MD* const SHA256_MD = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char md[32];
  unsigned len = 0;
  if (!SHA256_MD || EVP_Digest(data.data(), data.size(), md, &len, SHA256_MD, nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(md), 32);
}

// Returns dklen raw bytes.
std::string pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned rounds,
                          std::size_t dklen) {
  std::string out(dklen, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(rounds), EVP_sha256(), static_cast<int>(dklen),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

// An unset variable leaves value untouched and returns false; a variable set to empty returns true
// with an empty value.
bool get_env(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

void init_sockets() {
  // A peer or a log reader that went away must end a write with an error,
  // not the process.
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// Below this size a copy costs less than the file's extra system calls.
constexpr std::size_t KEPT_FILE_MIN = 16 * 1024;

// Both would-block errno values become one portable code, so callers need a single comparison to
// know to wait for writability.
std::error_code last_error() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return std::make_error_code(std::errc::operation_would_block);
  return std::error_code(errno, std::system_category());
}

// iovec has no const pointer; sendmsg only reads through it.
iovec part(std::string_view s) { return iovec{const_cast<char*>(s.data()), s.size()}; }

// Gathers what is left of the parts from `skip` bytes on: one sendmsg.
ssize_t send_parts(int fd, std::initializer_list<std::string_view> parts, std::size_t skip, int flags) {
  // Three entries are enough because callers never pass more than three parts. With parts of 10, 5
  // and 8 bytes and skip 12, the first part is dropped, the second is sent from its 3rd byte, and
  // the third is sent whole.
  iovec v[3];
  std::size_t count = 0;
  for (std::string_view p : parts) {
    if (skip >= p.size()) {
      skip -= p.size();
      continue;
    }
    v[count++] = part(p.substr(skip));
    skip = 0;
  }
  msghdr m{};
  m.msg_iov = v;
  m.msg_iovlen = count;
  return sendmsg(fd, &m, flags | MSG_NOSIGNAL);
}

}  // namespace

// Small bodies are kept only in memory. Larger ones are copied into an anonymous in-memory file so
// answers can sendfile them. On any failure the descriptor is closed and file_ is not set, so
// answers use the copied bytes.
KeptBytes::KeptBytes(std::string bytes) : bytes_(std::move(bytes)) {
  if (bytes_.size() < KEPT_FILE_MIN) return;
  int fd = memfd_create("corvantis-kept", MFD_CLOEXEC);
  if (fd < 0) return;  // answers then copy the bytes as usual
  std::size_t done = 0;
  while (done < bytes_.size()) {
    ssize_t n = write(fd, bytes_.data() + done, bytes_.size() - done);
    // Interrupted writes are retried, and short writes continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  file_ = fd;
}

KeptBytes::~KeptBytes() {
  if (file_ >= 0) close(file_);
}

// sent is both input and output: the bytes of before, the kept bytes and after already on the
// wire. After a would-block error the caller calls again with the same counter. An empty code
// means all bytes went out. Example: with a 100-byte head and 20000 kept bytes, sent 0 sends the
// head, and sent 100 sendfiles the file from offset 0.
std::error_code send_answer_some(SocketHandle sock, std::string_view before, const KeptBytes* kept,
                                 std::string_view after, std::size_t& sent) {
  const int fd = static_cast<int>(sock);
  const std::string_view middle = kept ? kept->bytes() : std::string_view();
  const bool from_file = kept && kept->file() >= 0;
  const std::size_t total = before.size() + middle.size() + after.size();
  while (sent < total) {
    ssize_t n;
    if (!from_file) {
      n = send_parts(fd, {before, middle, after}, sent, 0);
    } else if (sent < before.size()) {
      // The head is held back (MSG_MORE) to leave with the first of the kept
      // bytes, which the kernel takes from the in-memory file's pages.
      n = send_parts(fd, {before}, sent, MSG_MORE);
    } else if (sent < before.size() + middle.size()) {
      // sendfile advances this local copy; the progress that counts is sent, updated from n below.
      off_t at = static_cast<off_t>(sent - before.size());
      n = sendfile(fd, kept->file(), &at, middle.size() - static_cast<std::size_t>(at));
      // Zero means the file held fewer bytes than expected; without this the loop would spin
      // forever.
      if (n == 0) return std::make_error_code(std::errc::io_error);
    } else {
      n = send_parts(fd, {after}, sent - before.size() - middle.size(), 0);
    }
    // Only EINTR is retried; a would-block or other error returns with sent recording the progress
    // so far.
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

sigset_t held_signals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGHUP);
  return s;
}

}  // namespace

// Threads started after this call inherit the blocked mask, so it must come before they start;
// otherwise a thread with the signals open could receive them instead of sigwait.
void hold_signals() {
  sigset_t s = held_signals();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// The callback runs on the returned thread, which loops for the life of the process. SIGHUP asks
// for a reopen, and SIGTERM or SIGINT ask for a stop.
std::thread watch_signals(std::function<void(Signal, const char* name)> on_signal) {
  return std::thread([on_signal = std::move(on_signal)] {
    const sigset_t s = held_signals();
    for (;;) {
      int sig = 0;
      if (sigwait(&s, &sig) != 0) continue;
      if (sig == SIGHUP) on_signal(Signal::Reopen, "SIGHUP");
      else on_signal(Signal::Stop, sig == SIGTERM ? "SIGTERM" : "SIGINT");
    }
  });
}

// Raises the soft limit to the hard limit and returns the soft limit then in force. If raising
// fails, the old limit is returned; 0 means the limit could not be read or is unlimited.
std::uint64_t raise_open_file_limit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  if (l.rlim_cur < l.rlim_max) {
    rlimit want = l;
    want.rlim_cur = l.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) l = want;
  }
  return l.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::uint64_t>(l.rlim_cur);
}

}  // namespace cv::platform
