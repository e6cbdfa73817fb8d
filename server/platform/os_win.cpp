// Windows side of the platform layer: CNG (bcrypt) for hashing, key
// derivation and random bytes, GetModuleFileNameW for the program's folder,
// the wide environment, Winsock start-up and gathered sends on non-blocking
// sockets. Text crosses this layer as UTF-8.
#include "platform/platform.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace cv::platform {
namespace {

std::string to_utf8(const wchar_t* w, int len) {
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) throw std::runtime_error("cannot convert text to UTF-8");
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring from_utf8(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
  if (n <= 0) throw std::runtime_error("text is not valid UTF-8");
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

bool ok(NTSTATUS s) { return s >= 0; }

// The standard streams carry exactly the bytes written, as on Linux: the
// start-up line ends in a line feed, not a carriage return and line feed.
const bool binary_streams = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

// Algorithm providers are opened once and shared by all threads (CNG handles
// are safe for concurrent use); opening one is far dearer than a hash.
BCRYPT_ALG_HANDLE provider(const wchar_t* id, ULONG flags) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&h, id, nullptr, flags))) throw std::runtime_error("CNG provider unavailable");
  return h;
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM, 0);
  return h;
}

BCRYPT_ALG_HANDLE hmac_sha256_provider() {
  static BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return h;
}

}  // namespace

std::string executable_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw std::runtime_error("cannot find the server program's own path");
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);  // truncated: try a larger buffer
  }
  auto sep = buf.find_last_of(L"\\/");
  if (sep == std::wstring::npos) throw std::runtime_error("the server program's path has no folder");
  // Keep the separator of a drive root ("C:\").
  std::size_t keep = (sep == 2 && buf[1] == L':') ? sep + 1 : sep;
  return to_utf8(buf.data(), static_cast<int>(keep));
}

std::string path_join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out.push_back('\\');
  out.append(name);
  return out;
}

void random_bytes(unsigned char* out, std::size_t n) {
  if (n > 0xFFFFFFFFu ||
      !ok(BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("secure random source failed");
}

std::string sha256(std::string_view data) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char md[32];
  bool done = ok(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0));
  // Fed in pieces so a body beyond 4 GiB cannot overflow the 32-bit length.
  for (std::size_t off = 0; done && off < data.size();) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size() - off, 1u << 30));
    done = ok(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + off)), chunk, 0));
    off += chunk;
  }
  done = done && ok(BCryptFinishHash(hash, md, sizeof md, 0));
  if (hash) BCryptDestroyHash(hash);
  if (!done) throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned rounds, std::size_t dklen) {
  std::string out(dklen, '\0');
  // CNG wants non-null pointers even for empty inputs.
  static unsigned char empty = 0;
  auto bytes = [](std::string_view s) {
    return s.empty() ? &empty : reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
  };
  if (!ok(BCryptDeriveKeyPBKDF2(hmac_sha256_provider(), bytes(password), static_cast<ULONG>(password.size()), bytes(salt),
                                static_cast<ULONG>(salt.size()), rounds,
                                reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(dklen), 0)))
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

bool get_env(const char* name, std::string& value) {
  std::wstring wname = from_utf8(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      // 0 is both "unset" and "set to the empty string"; the error tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();
      return true;
    }
    if (n < buf.size()) {
      value = to_utf8(buf.data(), static_cast<int>(n));
      return true;
    }
    buf.resize(n);  // n is the size needed, with the terminating zero
  }
}

void init_sockets() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("Winsock start-up failed");
}

KeptBytes::KeptBytes(std::string bytes) : bytes_(std::move(bytes)) {}

KeptBytes::~KeptBytes() = default;

std::error_code send_answer_some(SocketHandle sock, std::string_view before, const KeptBytes* kept,
                                 std::string_view after, std::size_t& sent) {
  std::string_view middle = kept ? kept->bytes() : std::string_view();
  for (;;) {
    // What is left of the three parts, as one gathered send.
    WSABUF parts[3];
    DWORD count = 0;
    std::size_t skip = sent;
    for (std::string_view p : {before, middle, after}) {
      if (skip >= p.size()) {
        skip -= p.size();
        continue;
      }
      p.remove_prefix(skip);
      skip = 0;
      parts[count].buf = const_cast<char*>(p.data());
      parts[count].len = static_cast<ULONG>(std::min<std::size_t>(p.size(), 1u << 30));
      ++count;
    }
    if (count == 0) return {};
    DWORD n = 0;
    if (WSASend(static_cast<SOCKET>(sock), parts, count, &n, 0, nullptr, nullptr) != 0) {
      int err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) return std::make_error_code(std::errc::operation_would_block);
      return std::error_code(err, std::system_category());
    }
    sent += n;
  }
}

std::uint64_t raise_open_file_limit() { return 0; }

void hold_signals() {}

namespace {

// The console handler is a plain function, so what it calls is kept here,
// set once by watch_signals before the handler is installed.
std::function<void(Signal, const char*)>& console_signal_target() {
  static std::function<void(Signal, const char*)> target;
  return target;
}

BOOL WINAPI on_console_event(DWORD event) {
  const char* name = nullptr;
  switch (event) {
    case CTRL_C_EVENT: name = "Ctrl-C"; break;
    case CTRL_BREAK_EVENT: name = "Ctrl-Break"; break;
    case CTRL_CLOSE_EVENT: name = "the console closing"; break;
    case CTRL_LOGOFF_EVENT: name = "log-off"; break;
    case CTRL_SHUTDOWN_EVENT: name = "shut-down"; break;
    default: return FALSE;
  }
  console_signal_target()(Signal::Stop, name);
  // Returning from these ends the process at once: wait for main to end it.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

std::thread watch_signals(std::function<void(Signal, const char* name)> on_signal) {
  console_signal_target() = std::move(on_signal);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return {};
}

}  // namespace cv::platform
