// The thin operating-system layer: everything else is shared by the Linux and
// the Windows build. os_unix.cpp and os_win.cpp each implement this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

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

// A connected socket as the operating system knows it (a descriptor on Linux,
// a SOCKET on Windows).
using SocketHandle = std::uintptr_t;

// Bytes that many answers send unchanged: the road map, the positions list.
// On Linux a large block is also held in an anonymous in-memory file, so that
// a send takes it straight from there (sendfile) instead of copying it from
// user memory at every answer; on Windows it is sent like any other bytes.
class KeptBytes {
 public:
  explicit KeptBytes(std::string bytes);
  ~KeptBytes();
  KeptBytes(const KeptBytes&) = delete;
  KeptBytes& operator=(const KeptBytes&) = delete;

  std::string_view bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  int file() const { return file_; }  // the in-memory file, -1 when there is none

 private:
  std::string bytes_;
  int file_ = -1;
};

// Sends what a non-blocking socket takes now of one answer: `before`, then
// the kept bytes when given, then `after`, in as few segments as the system
// allows. `sent` counts the answer's bytes already sent and moves on with
// every byte that leaves. Returns nothing once the whole answer is sent,
// std::errc::operation_would_block when the socket takes no more for now
// (wait until it is writable and call again), or the error of a failed send
// (the peer went away, ...).
std::error_code send_answer_some(SocketHandle sock, std::string_view before, const KeptBytes* kept,
                                 std::string_view after, std::size_t& sent);

// Raises the soft limit on open files to the hard limit, so that the server
// can hold as many connections as the system allows it (a no-op on Windows,
// which has no such limit). Gives the soft limit in force afterwards, 0 when
// there is none.
std::uint64_t raise_open_file_limit();

// What the operating system asks of the running server.
enum class Signal {
  Stop,    // SIGTERM, SIGINT; on Windows Ctrl-C, Ctrl-Break, the console closing, log-off, shut-down
  Reopen,  // SIGHUP: reopen the log files (Linux only)
};

// Linux: holds SIGTERM, SIGINT and SIGHUP back in the calling thread and in
// every thread it starts afterwards, so that only watch_signals receives
// them. Call first thing in main, before any thread exists. Windows: nothing.
void hold_signals();

// Calls on_signal for each signal received, with the signal's name, on a
// thread of its own (Linux: the returned thread, which the caller keeps; it
// runs until the process ends) or on the thread Windows starts for a console
// event (the returned thread is empty). After the console closes, at log-off
// or shut-down Windows ends the process a few seconds later whatever it does.
std::thread watch_signals(std::function<void(Signal, const char* name)> on_signal);

}  // namespace cv::platform
