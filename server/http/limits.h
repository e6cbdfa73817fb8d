// What one client may hold of the server: how long each stage of a request
// may take and how many request bytes may wait in memory.
//
// The timeouts follow nginx's defaults: 60 s for a request's header, 60 s
// between two reads of a body, 75 s for an idle keep-alive connection, 60 s
// between two writes of an answer. A connection that runs out of time is
// closed without an answer. After a refusal the server stops sending and
// drops what still arrives for at most 5 s before closing, so that the
// refusal reaches the client instead of being cut off by a reset.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace cv::http {

struct Limits {
  using ms = std::chrono::milliseconds;
  ms header_timeout{60'000};  // from a request's first byte (a new connection's accept) to its blank line
  ms body_timeout{60'000};    // between two reads of a body
  ms idle_timeout{75'000};    // a keep-alive connection waiting for its next request
  ms send_timeout{60'000};    // between two writes of an answer
  ms linger_timeout{5'000};   // dropping the rest of a refused request before the close

  std::size_t header_bytes = 64 * 1024;        // a header block; more gets 431
  std::uint64_t body_bytes = 16 * 1024 * 1024;  // a declared body; more gets 413
  // Input buffers of all connections together, declared bodies counted in
  // full from the moment their header is read; a connection that would go
  // beyond gets 503 and is closed. Bodies leave a sixteenth of it to header
  // blocks, so that small requests are still read while bodies fill the rest.
  std::uint64_t buffered_bytes = 256ull * 1024 * 1024;
  std::uint64_t headers_reserve() const { return buffered_bytes / 16; }

  // How often idle and stalled connections are looked at: a quarter of the
  // shortest timeout, between 10 ms and 1 s.
  ms sweep_period() const;
};

// The limits above, except that CORVANTIS_TEST_TIMEOUT_MS, when set, replaces
// every timeout with that many milliseconds. A test setting: it lets the
// tests see timeouts at work without waiting a minute.
Limits limits_from_env();

}  // namespace cv::http
