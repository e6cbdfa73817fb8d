/*
 * Checks the account helpers against fixed expected outputs: the SHA-256 and PBKDF2 primitives,
 * the hex and URL-safe Base64 encodings, the length-checked comparison, password hashing and
 * checking through a one-slot HashGate, and the two-decimal rating.
 */
#include "accounts/accounts.h"
#include "accounts/encoding.h"
#include "json/json_write.h"
#include "platform/platform.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace cv::accounts {
namespace {

TEST(Crypto, KnownAnswers) {
  EXPECT_EQ(to_hex(platform::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(platform::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  struct Case {
    unsigned rounds;
    const char* key;
  } cases[] = {
      {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  // Each case asks for a 32-byte key, so each expected value is 64 hex characters; the same
  // password and salt give a different key for each round count.
  for (const auto& c : cases) EXPECT_EQ(to_hex(platform::pbkdf2_sha256("password", "salt", c.rounds, 32)), c.key);
}

TEST(Encoding, Base64UrlHexAndCompare) {
  EXPECT_EQ(base64url(""), "");
  EXPECT_EQ(base64url("f"), "Zg");
  EXPECT_EQ(base64url("fo"), "Zm8");
  EXPECT_EQ(base64url("foo"), "Zm9v");
  // In the standard alphabet these bytes give '+', '/', '+', '/', so this one case checks both
  // swaps.
  EXPECT_EQ(base64url("\xfb\xff\xbf"), "-_-_");
  // 32 bytes encode to 44 characters ending in one '=' pad; stripping the pad leaves 43.
  EXPECT_EQ(base64url(std::string(32, '\0')).size(), 43u);
  EXPECT_EQ(from_hex("00ffA0").value(), std::string("\x00\xff\xa0", 3));
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("zz"));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

TEST(Passwords, HashAndCheck) {
  HashGate gate(1);
  std::string h = hash_pw(gate, "s3cret-pw");
  // 97 = the 32 characters before the '$', the '$' itself and the 64 after it.
  ASSERT_EQ(h.size(), 97u);
  EXPECT_EQ(h[32], '$');
  EXPECT_TRUE(check_pw(gate, "s3cret-pw", h));
  EXPECT_FALSE(check_pw(gate, "s3cret-px", h));
  EXPECT_NE(hash_pw(gate, "s3cret-pw"), h);  // a fresh salt every time
  // Each malformed stored value, from an empty one to one with nothing after its '$', must give
  // false.
  for (const char* broken : {"", "nodollar", "a$b$c", "zz$00", "00$"}) EXPECT_FALSE(check_pw(gate, "x", broken)) << broken;
}

TEST(Rating, TwoDecimalsExactTiesToEven) {
  struct Case {
    int sum, n;
    const char* out;
  } cases[] = {{33, 8, "4.12"}, {35, 8, "4.38"}, {13, 3, "4.33"}, {5, 1, "5.0"}, {9, 2, "4.5"},
               {0, 0, "null"}, {1, 8, "0.12"}, {3, 8, "0.38"}};
  // Worked: 33/8 = 4.125 lies halfway and rounds to the even 4.12, 35/8 = 4.375 rounds to 4.38,
  // 0/0 gives null, and 5/1 is written 5.0.
  for (const auto& c : cases)
    EXPECT_EQ(json::dump(rating_of(c.sum, c.n)), c.out) << c.sum << "/" << c.n;
}

}  // namespace
}  // namespace cv::accounts
