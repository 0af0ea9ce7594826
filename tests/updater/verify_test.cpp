// Signatures made by the openssl command line over canonical bytes written out by hand here, so the
// program's own payload code is checked against an independent signer.
#include <gtest/gtest.h>

#include <fstream>

#include "core/random.hpp"
#include "updater/openssl_signer.hpp"
#include "updater/update_client.hpp"

namespace kivo::updater {
namespace {

namespace fs = std::filesystem;

// Needs no account service: the clients get an address only because the constructor takes one, and
// verify works from the product's key and the record.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kivo-verify-" + core::new_id());
    // The signer creates its folder together with the missing parents, so this also creates dir_,
    // where product.json is written later.
    signer_ = std::make_unique<testing::OpensslSigner>(dir_ / "signer");
  }
  void TearDown() override { fs::remove_all(dir_); }

  UpdateClient client(const core::Json& product) {
    // Every call overwrites the same product.json. The constructor reads it, so the new content
    // applies to the client returned here.
    testing::write_product(dir_ / "product.json", product);
    return UpdateClient("http://127.0.0.2:9", dir_ / "root", dir_ / "product.json", dir_ / "kivo.exe");
  }
  UpdateClient client() { return client({{"update_public_key", signer_->public_key()}}); }

  // notes with Chinese text, a line break and a double quote.
  static core::Json release() {
    // Unsigned; each test adds the signature it needs.
    return {{"channel", "stable"}, {"platform", "windows-x64"},
            {"version", "5.0.3"},  {"download_url", "https://dl.example/Kivo-Setup-5.0.3.exe"},
            {"sha256", "00ff"},    {"notes", "修复了\n\"同步\"问题"},
            {"mandatory", false},  {"published_at", "2026-09-01T08:00:00+00:00"}};
  }
  // Must be kept in step with release() by hand. Both variants parse to the same JSON and differ
  // only in how the Chinese text is spelled, while the line break and the quotes are escaped in
  // both.
  static std::string canonical_by_hand(bool escape_chinese) {
    std::string notes =
        escape_chinese ? R"(\u4fee\u590d\u4e86\n\"\u540c\u6b65\"\u95ee\u9898)" : R"(修复了\n\"同步\"问题)";
    return R"({"channel":"stable","download_url":"https://dl.example/Kivo-Setup-5.0.3.exe","mandatory":false,)"
           R"("notes":")" +
           notes +
           R"(","platform":"windows-x64","published_at":"2026-09-01T08:00:00+00:00",)"
           R"("sha256":"00ff","version":"5.0.3"})";
  }
  // All refusals must carry this one message, whatever the cause. Another exception type, such as
  // one from the JSON library, escapes and fails the test.
  static void expect_refused(const UpdateClient& client, const core::Json& record) {
    try {
      client.verify(record);
      ADD_FAILURE() << "accepted " << record.dump();
    } catch (const UpdateError& error) {
      EXPECT_STREQ(error.what(), "更新清单数字签名无效，已停止更新");
    }
  }

  fs::path dir_;
  std::unique_ptr<testing::OpensslSigner> signer_;
};

TEST_F(VerifyTest, RawUtf8SignatureVerifiesEscapedOneDoesNot) {
  EXPECT_EQ(canonical_payload(release()), canonical_by_hand(false));
  UpdateClient update = client();
  core::Json good = release();
  good["signature"] = signer_->sign(canonical_by_hand(false));
  EXPECT_NO_THROW(update.verify(good));

  core::Json escaped = release();
  // The signature is genuine but covers different bytes, so having the same meaning as JSON is not
  // enough.
  escaped["signature"] = signer_->sign(canonical_by_hand(true));
  expect_refused(update, escaped);
}

TEST_F(VerifyTest, ChangedSignedMemberFailsUnsignedExtraPasses) {
  UpdateClient update = client();
  core::Json record = release();
  record["signature"] = signer_->sign(canonical_by_hand(false));
  // Added after signing and still accepted, because the payload leaves out members that are not
  // signed.
  record["rollout"] = {{"percent", 10}};
  EXPECT_NO_THROW(update.verify(record));
  // Each round starts from the accepted record and changes one member, for example "00ff" to
  // "00ffx", so that change alone explains the refusal.
  for (const char* member : {"download_url", "sha256", "version", "notes"}) {
    core::Json changed = record;
    changed[member] = changed[member].get<std::string>() + "x";
    expect_refused(update, changed);
  }
  core::Json flipped = record;
  // Handled apart from the loop because it is a boolean, and get<std::string>() would throw on it.
  flipped["mandatory"] = true;
  expect_refused(update, flipped);
  core::Json missing = record;
  missing.erase("published_at");
  expect_refused(update, missing);
  core::Json unsigned_record = record;
  unsigned_record.erase("signature");
  expect_refused(update, unsigned_record);
}

TEST_F(VerifyTest, KeyAndSignatureMustBeStrictBase64OfTheRightLength) {
  core::Json record = release();
  const std::string signature = signer_->sign(canonical_by_hand(false));
  record["signature"] = signature;
  const std::string key = signer_->public_key();
  // 32 key bytes make 44 base64 characters ending in one "=", so the first 43 lack the padding.
  // "AAAA" decodes to three more bytes, which gives 35.
  const core::Json bad_products[] = {
      {{"update_public_key", key + "\n"}},                                                // white space is not base64
      {{"update_public_key", " " + key}},    {{"update_public_key", key.substr(0, 43)}},  // padding missing
      {{"update_public_key", "AAAA" + key}},                                              // 35 bytes
      {{"update_public_key", ""}},           {{"update_public_key", 5}},
      {{"release_channel", "stable"}},  // no key at all
  };
  // The clients are built outside expect_refused's try block, so a bad key must not stop the
  // product from loading; it is refused when a record is verified.
  for (const auto& product : bad_products) expect_refused(client(product), record);

  UpdateClient update = client();
  // 64 signature bytes make 88 characters ending in "==", so the first 86 lack the padding, and a
  // leading "AAAA" gives 67 bytes. The empty text is spelled std::string("") because all items of
  // the list must have one type.
  for (const std::string& bad : {signature + "\n", signature.substr(0, 86), "AAAA" + signature, std::string("")}) {
    core::Json changed = record;
    changed["signature"] = bad;
    expect_refused(update, changed);
  }
  core::Json numeric = record;
  numeric["signature"] = 1;
  expect_refused(update, numeric);
  // Another signer's valid signature is no signature of ours.
  testing::OpensslSigner other(dir_ / "other");
  // The length, the encoding and the signed bytes are all right here; only the key differs.
  core::Json foreign = release();
  foreign["signature"] = other.sign(canonical_by_hand(false));
  expect_refused(update, foreign);
}

TEST_F(VerifyTest, ProductFileMustBeAJsonObject) {
  for (const char* content : {"", "not json", "[1]", "\"text\""}) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the client reads it.
    std::ofstream(dir_ / "bad.json", std::ios::binary) << content;
    try {
      const UpdateClient loaded("http://127.0.0.2:9", dir_ / "root", dir_ / "bad.json", dir_ / "kivo.exe");
      ADD_FAILURE() << content;
    } catch (const UpdateError& error) {
      EXPECT_STREQ(error.what(), "无法读取 Kivo 产品更新配置");
    }
  }
  EXPECT_THROW(UpdateClient("http://127.0.0.2:9", dir_ / "root", dir_ / "missing.json", dir_ / "kivo.exe"),
               UpdateError);
  // An empty object is a valid product: the channel falls back to "stable" and the key stays
  // unset. Such a client can be built, but it refuses every record, as the case without a key
  // above shows.
  UpdateClient defaults = client(core::Json::object());
  EXPECT_EQ(defaults.product().release_channel, "stable");
  EXPECT_FALSE(defaults.product().update_public_key);
}

}  // namespace
}  // namespace kivo::updater
