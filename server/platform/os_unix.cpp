// Linux side of the platform layer: /proc/self/exe, OpenSSL libcrypto,
// answers sent with sendmsg and sendfile.
#include "platform/platform.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace cv::platform {

std::string executable_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot find the server program's own path");
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string path_join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

void random_bytes(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("secure random source failed");
}

std::string sha256(std::string_view data) {
  // Fetched once: an implicit fetch at every call costs more than the hash.
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char md[32];
  unsigned len = 0;
  if (!kSha256 || EVP_Digest(data.data(), data.size(), md, &len, kSha256, nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(md), 32);
}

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
constexpr std::size_t kKeptFileMin = 16 * 1024;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Waits until a socket that reported "would block" can take more bytes.
bool wait_writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, -1) >= 0 || errno == EINTR;
}

// Writes every byte of the parts, resuming after partial writes.
std::error_code write_all(int fd, iovec* parts, int count, int flags) {
  while (count > 0) {
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = sendmsg(fd, &m, flags | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
      return last_error();
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return {};
}

iovec part(std::string_view s) { return iovec{const_cast<char*>(s.data()), s.size()}; }

}  // namespace

KeptBytes::KeptBytes(std::string bytes) : bytes_(std::move(bytes)) {
  if (bytes_.size() < kKeptFileMin) return;
  int fd = memfd_create("corvantis-kept", MFD_CLOEXEC);
  if (fd < 0) return;  // answers then copy the bytes as usual
  std::size_t done = 0;
  while (done < bytes_.size()) {
    ssize_t n = write(fd, bytes_.data() + done, bytes_.size() - done);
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

std::error_code send_answer(SocketHandle sock, std::string_view before, const KeptBytes* kept,
                            std::string_view after) {
  const int fd = static_cast<int>(sock);
  if (!kept || kept->file() < 0) {
    iovec parts[3] = {part(before), part(kept ? kept->bytes() : std::string_view()), part(after)};
    return write_all(fd, parts, 3, 0);
  }
  // The head is held back (MSG_MORE) to leave with the first of the kept
  // bytes, which the kernel takes from the in-memory file's pages.
  iovec head = part(before);
  if (auto ec = write_all(fd, &head, 1, MSG_MORE)) return ec;
  off_t at = 0;
  const auto size = static_cast<off_t>(kept->size());
  while (at < size) {
    ssize_t n = sendfile(fd, kept->file(), &at, static_cast<std::size_t>(size - at));
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
  }
  iovec tail = part(after);
  return write_all(fd, &tail, 1, 0);
}

}  // namespace cv::platform
