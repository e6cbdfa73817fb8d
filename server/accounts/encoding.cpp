/*
 * Converts bytes to and from lowercase hex and to URL-safe Base64 without padding, and compares
 * two byte strings in a time set only by their length; the password and token code builds on
 * these.
 */
#include "accounts/encoding.h"

#include "text/hex.h"

#include <boost/beast/core/detail/base64.hpp>

namespace cv::accounts {

std::string to_hex(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high nibble comes first, so byte 0xa0 gives "a0".
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  // An odd length cannot be split into digit pairs.
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = text::hex_digit(hex[i]), lo = text::hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "A0": 10 * 16 + 0 = 160.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(bytes.size()), '\0');
  // encode gives the count it actually wrote, which trims the buffer that encoded_size sized; the
  // '=' padding is stripped after that.
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile makes every OR a real store, so the loop visits every byte instead of stopping at the
  // first difference.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

}  // namespace cv::accounts
