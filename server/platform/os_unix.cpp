// Linux side of the platform layer: /proc/self/exe, OpenSSL libcrypto.
#include "platform/platform.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <unistd.h>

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

}  // namespace cv::platform
