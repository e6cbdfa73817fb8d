// The thin operating-system layer: everything else is shared by the Linux and
// the Windows build. os_unix.cpp and os_win.cpp each implement this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cv::platform {

// Absolute directory that holds the running executable (UTF-8), no trailing
// separator. Never derived from the working directory.
std::string executable_dir();

// Joins a directory and a file name with the platform's separator.
std::string path_join(std::string_view dir, std::string_view name);

// Cryptographically secure random bytes; throws std::runtime_error on failure.
void random_bytes(unsigned char* out, std::size_t n);

// SHA-256 of a byte string, 32 raw bytes.
std::string sha256(std::string_view data);

// PBKDF2-HMAC-SHA256, dklen raw bytes.
std::string pbkdf2_sha256(std::string_view password, std::string_view salt,
                          unsigned rounds, std::size_t dklen);

// Environment variable: returns false when it is not set (set-but-empty is set).
bool get_env(const char* name, std::string& value);

// Whether the listening socket takes SO_REUSEADDR: on Linux it lets a restart
// take the port while old connections close; on Windows it would let a second
// server share a port that is already bound, so it stays off there.
#ifdef _WIN32
inline constexpr bool REUSE_LISTEN_ADDRESS = false;
#else
inline constexpr bool REUSE_LISTEN_ADDRESS = true;
#endif

// Prepares the process for socket use: Winsock start-up on Windows; on Linux,
// writes to a closed socket or pipe fail instead of raising SIGPIPE.
void init_sockets();

}  // namespace cv::platform
