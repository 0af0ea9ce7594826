// Secrets at rest: never readable, never empty, unreadable values behave like absent ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/errors.hpp"
#include "platform/secret_protection.hpp"
#include "storage/file_bytes.hpp"
#include "storage/local_store.hpp"
#include "storage/secret_store.hpp"
#include "support/environment.hpp"
#include "support/file_modes.hpp"

namespace kivo::storage {
namespace {

using core::Json;
using kivo::testing::TempFolder;
using testing::read_bytes;
using testing::write_bytes;

class SecretStoreTest : public ::testing::Test {
 protected:
  // Runs before the first test builds its fixture, so no secret is handled before the variable is
  // set. The folder is static so that the key file outlives the single tests and is removed only
  // at process exit.
  static void SetUpTestSuite() {
    // One master key file for this test process, away from the user's own.
    static TempFolder key_folder;
    kivo::testing::set_env("KIVO_SECRET_KEY_FILE", key_folder.path() / "master.key");
  }

  TempFolder temp_;
  LocalStore store_{temp_.path()};
  // Built after store_, whose root it takes, so both work on the same folder.
  SecretStore secrets_{store_.root()};

  // Parses the file anew on each call, so it shows what is on disk and nothing a store might hold
  // in memory.
  Json file() { return core::parse_json(read_bytes(secrets_.path())); }
};

TEST_F(SecretStoreTest, RoundTripKeepsTheValueOutOfTheFile) {
  // The values cover plain ASCII, multi-byte characters, outer spaces that must not be trimmed, a
  // long value and a single letter. Each replaces the one before, which leaves "x" for the second
  // store at the end.
  const std::vector<std::string> values = {"sk-abc123", "中文密码 🔑", " spaced ", std::string(5000, 'k'), "x"};
  for (const auto& value : values) {
    secrets_.set("model_api_key", value);
    EXPECT_EQ(secrets_.get("model_api_key"), value);
    std::string bytes = read_bytes(secrets_.path());
    // A one-letter value may well occur in base64 by chance; longer ones may not.
    if (value.size() > 4) {
      EXPECT_EQ(bytes.find(value), std::string::npos) << value;
    }
    EXPECT_NE(file()["model_api_key"], value);
    EXPECT_NE(bytes.back(), '\n');
    EXPECT_TRUE(file()["model_api_key"].is_string());
  }
  EXPECT_EQ(secrets_.path(), store_.root() / "secrets.json");
  // A finished write leaves no temporary file behind under its own name.
  EXPECT_FALSE(fs::exists(store_.root() / "secrets.tmp"));
  if (kivo::testing::HAS_PERMISSION_BITS) {
    // Checks that no group or other bit is set, whatever bits the owner has.
    EXPECT_EQ(fs::status(secrets_.path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
  }
  // A second store on the same folder reads it back.
  EXPECT_EQ(SecretStore(store_.root()).get("model_api_key"), "x");
}

TEST_F(SecretStoreTest, EmptyValueRemovesOnlyThatMember) {
  EXPECT_EQ(secrets_.get("web_search_key"), "");
  secrets_.set("model_api_key", "one");
  secrets_.set("web_search_key", "two");
  // Setting an empty value takes the member out instead of storing an encrypted empty string, and
  // the other secret stays.
  secrets_.set("model_api_key", "");
  EXPECT_EQ(file().size(), 1u);
  EXPECT_TRUE(file().contains("web_search_key"));
  EXPECT_EQ(secrets_.get("model_api_key"), "");
  EXPECT_EQ(secrets_.get("web_search_key"), "two");
  std::string before = read_bytes(secrets_.path());
  // Removing a name that was never stored has to leave the bytes as they were.
  secrets_.remove("email_password");
  EXPECT_EQ(read_bytes(secrets_.path()), before);
  secrets_.remove("web_search_key");
  // After the last removal the file remains and holds an empty object.
  EXPECT_EQ(file(), Json::object());
}

TEST_F(SecretStoreTest, UndecryptableValuesReadAsEmpty) {
  secrets_.set("model_api_key", "keep me");
  secrets_.set("web_search_key", "to be altered");
  Json content = file();
  std::string altered = content["web_search_key"];
  // Swaps one character in the middle, always for a different one: an 'A' becomes 'B' and anything
  // else becomes 'A'.
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  // The last value is properly protected and can be decrypted, but its bytes FF FE never occur in
  // UTF-8, so the result must still be rejected as text.
  const std::vector<Json> bad_values = {
      Json(altered),
      Json("not base64 at all!"),
      Json("AAAA"),
      Json(42),
      Json(nullptr),
      Json(""),
      Json(platform::protect("\xFF\xFE", SECRET_DESCRIPTION)),
  };
  for (const auto& bad : bad_values) {
    content["web_search_key"] = bad;
    // Written past the store, with only one member replaced. The intact neighbour has to stay
    // readable in each round, so a bad value must not spoil the whole file.
    write_bytes(secrets_.path(), core::dumps_pretty(content));
    EXPECT_EQ(secrets_.get("web_search_key"), "") << bad.dump();
    EXPECT_EQ(secrets_.get("model_api_key"), "keep me");
  }
}

TEST_F(SecretStoreTest, BrokenOrListShapedFileReadsEmptyAndIsReplaced) {
  // None of these contents is an object with members. Reading gives an empty value, and the next
  // set starts a new object, which is why exactly one member is found.
  for (std::string bytes : {"[\"model_api_key\"]", "{broken", "", "\"text\""}) {
    write_bytes(secrets_.path(), bytes);
    EXPECT_EQ(secrets_.get("model_api_key"), "") << bytes;
    secrets_.set("email_password", "p@ss");
    Json content = file();
    ASSERT_TRUE(content.is_object());
    EXPECT_EQ(content.size(), 1u);
    EXPECT_EQ(secrets_.get("email_password"), "p@ss");
  }
}

// All names share one file, so each set has to read, change and write it without another thread in
// between; otherwise a name or a later value could be lost.
TEST_F(SecretStoreTest, ConcurrentSetsOfDifferentNamesBothSurvive) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        secrets_.set("name" + std::to_string(t), "value" + std::to_string(round));
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread writes its own name in order, so the last of its 20 rounds, number 19, must be
  // what remains.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(secrets_.get("name" + std::to_string(t)), "value19");
}

TEST_F(SecretStoreTest, WriteFailureKeepsThePreviousFile) {
  secrets_.set("model_api_key", "old");
  std::string before = read_bytes(secrets_.path());
  // A folder stands where the temporary file would go, so the write fails before the real file is
  // replaced.
  fs::create_directories(store_.root() / "secrets.tmp" / "blocker");
  EXPECT_THROW(secrets_.set("model_api_key", "new"), core::IoError);
  EXPECT_EQ(read_bytes(secrets_.path()), before);
  EXPECT_EQ(secrets_.get("model_api_key"), "old");
}

}  // namespace
}  // namespace kivo::storage
