// base64, random values and hashing.
#include <gtest/gtest.h>

#include <set>

#include "core/base64.hpp"
#include "core/hash.hpp"
#include "core/random.hpp"

namespace kivo::core {
namespace {

// Strict decoding wants full groups of four, the standard alphabet, and padding only at the very
// end. In \"YR==\" the bits are 011000 010001: the first eight make 0x61, \"a\", and the last four
// are dropped whatever they hold.
TEST(Base64, StrictMatchesPythonValidate) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YR==", "a"},  // non-zero bits in the padding are tolerated
      {"YWJjZA==", "abcd"},
      {"+//+", "\xfb\xff\xfe"},
      {"YQ", std::nullopt},
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"====", std::nullopt},
      {"YW Jj", std::nullopt},
      {"YWJj\n", std::nullopt},
      {"YW-j", std::nullopt},
      {"YW_j", std::nullopt},
      {"YQ==YQ==", std::nullopt},
      {"Y=Jj", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64::decode_strict(c.in), c.out) << c.in;
}

// Lenient decoding skips foreign characters, takes both alphabets and stops at the padding that
// completes a group, so \"YQ==YWJj\" yields just \"a\". One character left over, as in \"YWJjZ\",
// carries six bits, too few for a byte, and is refused.
TEST(Base64, LenientSkipsNoiseAndMissingPadding) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"YWJj\nZGVm", "abcdef"}, {"YQ", "a"}, {"YWI", "ab"},  {"YW-_", "ao\xbf"},  {"YQ==YWJj", "a"},
      {"*Y*Q*", "a"},           {"", ""},    {"=YQ==", "a"}, {"Y", std::nullopt}, {"YWJjZ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64::decode_lenient(c.in), c.out) << c.in;
}

TEST(Base64, EncodeForms) {
  EXPECT_EQ(base64::encode("\xfb\xff\xfe"), "+//+");
  EXPECT_EQ(base64::encode_urlsafe("\xfb\xff\xfe"), "-__-");
  EXPECT_EQ(base64::encode_urlsafe("\xfb\xff"), "-_8=");
  EXPECT_EQ(base64::encode_urlsafe("\xfb\xff", false), "-_8");
  // Lengths 0 to 7 cover each remainder modulo 3, and so zero, one and two padding characters.
  for (size_t n = 0; n < 8; ++n) {
    std::string bytes = random_bytes(n);
    EXPECT_EQ(base64::decode_strict(base64::encode(bytes)), bytes);
    EXPECT_EQ(base64::decode_lenient(base64::encode_urlsafe(bytes, false)), bytes);
  }
}

// Ids are 32 hex digits without dashes. Digit 12 holds the version, and digit 16 starts with the
// variant bits 10, which leaves 8, 9, a or b.
TEST(Random, IdsAreVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, TokensAreUrlSafeWithoutPadding) {
  std::string token = new_token();
  // Unpadded base64 needs 43 characters for 32 bytes (256 / 6, rounded up) and 22 for 16 bytes.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(new_token(16).size(), 22u);
  EXPECT_NE(new_token(), new_token());
  EXPECT_EQ(random_bytes(0), "");
  // The explicit length is needed because the data starts with a zero byte, which would otherwise
  // end the string at once.
  EXPECT_EQ(hex(std::string_view("\x00\xff\x10", 3)), "00ff10");
}

TEST(Hash, Sha256KnownValues) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc").size(), 32u);
}

TEST(Hash, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal("secret", "secret"));
  EXPECT_FALSE(constant_time_equal("secret", "secreT"));
  EXPECT_FALSE(constant_time_equal("secret", "secret!"));
  EXPECT_TRUE(constant_time_equal("", ""));
  // The inputs differ only after a zero byte, so a comparison that stops there like strcmp would
  // wrongly call them equal.
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace kivo::core
