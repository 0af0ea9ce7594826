// The Linux secret protection with the key file back end.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "platform/linux/secret_protection_keys.hpp"
#include "platform/secret_protection.hpp"
#include "platform/test_env.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using kivo::testing::TempFolder;
using testing::mode_of;
using testing::ScopedEnv;

// Checks the protection of stored secrets from two sides: through protect and unprotect, and
// through a separate AES-256-GCM decryption that uses the key file's bytes directly. The fixture
// points the environment at a key path inside a temporary folder, and the first protect call
// creates the key there. Tests then switch the environment to move between keys within one
// process, so a value must be read back with the variables it was written under. The last test
// forks processes that race to create the same key file.
const char* const UNPROTECT_FAILED = "本地加密密钥已损坏或属于其他 Windows 用户";
const char* const PROTECT_FAILED = "Windows 无法加密本地密钥";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Decrypts a stored value with OpenSSL directly, so the stored layout is checked independently.
std::optional<std::string> open_blob(const std::string& key, const std::string& blob) {
  // The shortest valid blob is 1 version byte, 12 nonce bytes and a 16-byte tag, 29 in all, for an
  // empty text. Checking the length first also keeps the unsigned subtraction below from wrapping.
  if (blob.size() < 29 || blob[0] != 0x01) return std::nullopt;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + 1);
  // A 34-byte blob holds 5 bytes of ciphertext at offsets 13 to 17, and its tag starts at 18.
  std::string cipher = blob.substr(13, blob.size() - 29);
  std::string tag = blob.substr(blob.size() - 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(cipher.size() + 16, '\0');
  int len = 0, total = 0;
  // The version byte is authenticated but not encrypted. Passing it with a null output buffer
  // makes it additional data, so the tag covers it too.
  const unsigned char aad = 0x01;
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, nonce) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, &aad, 1) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1;
  // Saved before the final call, which overwrites len. GCM adds no padding, so this is already the
  // full plaintext length.
  total = len;
  // The tag must be set before the final step, which is where it is compared. Until that succeeds,
  // the bytes in out are unauthenticated and must not be returned.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(total));
  return out;
}

void expect_unprotect_fails(const std::string& value) {
  try {
    unprotect(value);
    ADD_FAILURE() << "unprotect accepted an altered value";
  } catch (const core::SecretStoreError& e) {
    EXPECT_STREQ(e.what(), UNPROTECT_FAILED);
  }
}

class KeyFileProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither cfg nor kivo is created here, so the first protect has to make both folders as well
    // as the key.
    key_file_ = dir_.path() / "cfg" / "kivo" / "master.key";
    env_.set("KIVO_SECRET_KEY_FILE", key_file_.string());
    env_.unset("KIVO_SECRET_BACKEND");
  }
  TempFolder dir_;
  ScopedEnv env_;
  fs::path key_file_;
};

TEST_F(KeyFileProtection, RoundTripsTextsAndNeverStoresThemReadably) {
  const std::vector<std::string> cases = {"", "sk-live-0123456789abcdef", "邮箱密码：秘密🙂",
                                          std::string(20000, 'x')};
  for (const std::string& text : cases) {
    const std::string stored = protect(text, "Kivo Local Secret");
    const std::optional<std::string> blob = core::base64::decode_strict(stored);
    ASSERT_TRUE(blob) << "not standard base64: " << stored;
    // The ciphertext is as long as the text: 29 bytes for the empty text, 53 for the 24-character
    // one.
    EXPECT_EQ(blob->size(), 1 + 12 + text.size() + 16);
    // Searching for an empty string matches at position 0, so the empty case would fail here
    // without the length guard.
    if (text.size() >= 4) {
      EXPECT_EQ(blob->find(text), std::string::npos);
      EXPECT_EQ(stored.find(text), std::string::npos);
    }
    EXPECT_EQ(unprotect(stored), text);
  }
  // A fresh nonce each time: equal secrets do not give equal stored values.
  EXPECT_NE(protect("same", "d"), protect("same", "d"));
}

TEST_F(KeyFileProtection, StoredLayoutOpensWithTheKeyFileKey) {
  const std::string stored = protect("令牌 token-42", "Kivo Account");
  // Read only after protect, because that call creates the key file.
  const std::string key = read_file(key_file_);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(open_blob(key, *core::base64::decode_strict(stored)), std::optional<std::string>("令牌 token-42"));
}

TEST_F(KeyFileProtection, KeyFileIsPrivateAndItsNewFolderToo) {
  protect("x", "d");
  ASSERT_TRUE(fs::exists(key_file_));
  EXPECT_EQ(mode_of(key_file_), 0600u);
  EXPECT_EQ(mode_of(key_file_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(key_file_.parent_path().parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(key_file_), 32u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(KeyFileProtection, AlteredValuesFailCleanly) {
  const std::string stored = protect("a secret worth keeping", "d");
  const std::string blob = *core::base64::decode_strict(stored);
  // Version byte, nonce, ciphertext and tag: a change anywhere is refused.
  for (size_t index : {size_t{0}, size_t{5}, size_t{13}, size_t{20}, blob.size() - 1}) {
    std::string altered = blob;
    altered[index] = static_cast<char>(altered[index] ^ 0x01);
    SCOPED_TRACE(index);
    expect_unprotect_fails(core::base64::encode(altered));
  }
  // At 50 bytes this still passes a minimum length of 29, so only the tag check can refuse it; the
  // 20-byte one below is too short for the layout.
  expect_unprotect_fails(core::base64::encode(blob.substr(0, blob.size() - 1)));
  expect_unprotect_fails(core::base64::encode(blob.substr(0, 20)));
  expect_unprotect_fails("");
  expect_unprotect_fails("not base64 at all!");
  expect_unprotect_fails(core::base64::encode("plain text that was never protected"));
}

TEST_F(KeyFileProtection, ValueUnderAnotherKeyFails) {
  const std::string stored = protect("belongs to the first user", "d");
  env_.set("KIVO_SECRET_KEY_FILE", (dir_.path() / "other" / "master.key").string());
  expect_unprotect_fails(stored);
  // Going back to the first key shows that the failed attempt left that key and the stored value
  // usable.
  env_.set("KIVO_SECRET_KEY_FILE", key_file_.string());
  EXPECT_EQ(unprotect(stored), "belongs to the first user");
}

TEST_F(KeyFileProtection, ExistingKeyFileIsUsedAndABrokenOneIsNeverReplaced) {
  fs::create_directories(key_file_.parent_path());
  const std::string key(32, '\x5a');
  // The temporary stream closes at the end of the statement, so the key is on disk before protect
  // reads it.
  std::ofstream(key_file_, std::ios::binary) << key;
  fs::permissions(key_file_, fs::perms::owner_read | fs::perms::owner_write);
  const std::string stored = protect("mine", "d");
  EXPECT_EQ(open_blob(key, *core::base64::decode_strict(stored)), std::optional<std::string>("mine"));

  const fs::path broken = dir_.path() / "broken.key";
  std::ofstream(broken, std::ios::binary) << "short";
  env_.set("KIVO_SECRET_KEY_FILE", broken.string());
  try {
    protect("y", "d");
    ADD_FAILURE() << "protect worked without a usable key";
  } catch (const core::SecretStoreError& e) {
    EXPECT_STREQ(e.what(), PROTECT_FAILED);
  }
  // A replaced key would make every value stored under the old one unreadable, so the five bytes
  // must survive the failure.
  EXPECT_EQ(read_file(broken), "short");
}

TEST_F(KeyFileProtection, DefaultPlaceFollowsXdgConfigHome) {
  // The explicit path has to be cleared first for the default location to be used.
  env_.unset("KIVO_SECRET_KEY_FILE");
  env_.set("KIVO_SECRET_BACKEND", "file");
  env_.set("XDG_CONFIG_HOME", (dir_.path() / "xdg").string());
  EXPECT_EQ(detail::master_key_file_path(), dir_.path() / "xdg" / "kivo" / "master.key");
  EXPECT_EQ(unprotect(protect("z", "d")), "z");
  EXPECT_EQ(mode_of(dir_.path() / "xdg" / "kivo" / "master.key"), 0600u);

  env_.unset("XDG_CONFIG_HOME");
  env_.set("HOME", (dir_.path() / "home").string());
  EXPECT_EQ(detail::master_key_file_path(), dir_.path() / "home" / ".config" / "kivo" / "master.key");
}

// Programs started at the same moment must agree on one key, or one of them loses its values.
TEST_F(KeyFileProtection, ConcurrentCreatorsAgreeOnOneKey) {
  constexpr int CHILDREN = 12;
  int pipes[CHILDREN][2];
  pid_t pids[CHILDREN];
  // Every child waits for the same start signal, so their first reads and links overlap.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  for (int i = 0; i < CHILDREN; ++i) {
    ASSERT_EQ(::pipe(pipes[i]), 0);
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    // The child closes its copy of the start pipe's write end; otherwise its read would never see
    // end of file. It leaves through _exit, so the fixture's destructors do not run in the child.
    if (pids[i] == 0) {
      ::close(start[1]);
      char go = 0;
      // Nothing is ever written to this pipe: the read returns 0 in all children once the parent
      // closes the last write end.
      [[maybe_unused]] ssize_t waited = ::read(start[0], &go, 1);
      const std::string key = detail::load_or_create_key_file(key_file_);
      // The text is base64 despite the variable's name: 32 key bytes become 44 characters, which
      // fit the parent's 128-byte buffer.
      const std::string hex = core::base64::encode(key);
      [[maybe_unused]] ssize_t n = ::write(pipes[i][1], hex.data(), hex.size());
      ::_exit(key.size() == 32 ? 0 : 1);
    }
    ::close(pipes[i][1]);
  }
  ::close(start[0]);
  ::close(start[1]);
  std::set<std::string> keys;
  for (int i = 0; i < CHILDREN; ++i) {
    char buffer[128];
    const ssize_t n = ::read(pipes[i][0], buffer, sizeof buffer);
    ::close(pipes[i][0]);
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A child that died without writing gives an empty string, which then shows up as a second key
    // or as the empty one refused below.
    keys.insert(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0));
  }
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.begin()->empty(), false);
  // Agreeing with each other is not enough: the shared key must also be the one left in the file,
  // or later programs could not read these values.
  EXPECT_EQ(core::base64::encode(read_file(key_file_)), *keys.begin());
}

}  // namespace
}  // namespace kivo::platform
