// Conversation sessions: lifecycle, ids, listing and the account export.
#include <gtest/gtest.h>

#include <regex>

#include "core/errors.hpp"
#include "platform/files.hpp"
#include "storage/file_bytes.hpp"
#include "storage/local_store.hpp"

namespace kivo::storage {
namespace {

using core::Json;
using kivo::testing::TempFolder;
using testing::read_bytes;
using testing::write_bytes;

// GoogleTest builds a new fixture for each test, so no sessions carry over. temp_ must stay
// declared before store_: members are built in that order, and store_ takes its path from temp_.
class SessionsTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  LocalStore store_{temp_.path()};

  // The stem is not checked, which lets tests place files under names the store refuses; "sub/x"
  // lands in a subfolder that must already exist.
  fs::path file_of(const std::string& id) {
    return store_.sessions_dir() / platform::files::path_from_utf8(id + ".json");
  }

  // A record written as an earlier version or another program would have left it.
  void put(const std::string& file_stem, const Json& record) {
    write_bytes(file_of(file_stem), core::dumps_pretty(record));
  }

  // Keeps the order of the listing, so tests can check sorting as well as content. A listed id
  // that is not a string makes get throw, which fails the test.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& item : store_.list_sessions()) ids.push_back(item["id"].get<std::string>());
    return ids;
  }
};

TEST_F(SessionsTest, CreateSavesAFreshRecordAtOnce) {
  Json record = store_.create_session();
  std::string id = record["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(record["title"], "新对话");
  EXPECT_EQ(record["history"], Json::array());
  // The timestamps compare as text. A whole second without a fraction still sorts before the same
  // second with one, because '+' (0x2B) is below '.' (0x2E).
  EXPECT_LE(record["created_at"].get<std::string>(), record["updated_at"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  // The order matters too: an object type that sorted its keys would put created_at first and fail
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "created_at", "updated_at", "history"}));
  ASSERT_TRUE(fs::exists(file_of(id)));
  EXPECT_EQ(store_.get_session(id), record);
  EXPECT_NE(store_.create_session()["id"], id);
}

TEST_F(SessionsTest, SaveStampsTheCallersRecordAndKeepsExtraMembers) {
  Json record = store_.create_session();
  std::string before = record["updated_at"];
  record["title"] = "你好";
  record["history"].push_back(Json{{"role", "user"}, {"content", "第一条"}});
  record["pinned"] = true;
  store_.save_session(record);
  // Strictly greater, so a save soon after the creation must not reuse the earlier stamp. The new
  // value has to appear in the caller's own record, not just in the file.
  EXPECT_GT(record["updated_at"].get<std::string>(), before);
  auto read = store_.get_session(record["id"].get<std::string>());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, record);
  EXPECT_NE(read_bytes(file_of(record["id"])).find("第一条"), std::string::npos);
}

TEST_F(SessionsTest, DeleteRemovesOnce) {
  std::string id = store_.create_session()["id"];
  EXPECT_TRUE(store_.delete_session(id));
  EXPECT_FALSE(fs::exists(file_of(id)));
  EXPECT_FALSE(store_.delete_session(id));
  EXPECT_FALSE(store_.get_session(id));
  EXPECT_EQ(store_.list_sessions(), Json::array());
}

TEST_F(SessionsTest, MalformedIdsNeverReachTheFileSystem) {
  // Files that a malformed id would name if it were used as it is.
  put("a-b", Json{{"id", "ab"}});
  // Gives "../settings" a real target. Without existing files, a false result could simply mean
  // that nothing was found.
  write_bytes(store_.root() / "settings.json", "{\"id\": \"x\"}");
  fs::create_directories(store_.sessions_dir() / "sub");
  put("sub/x", Json{{"id", "x"}});
  // Covers the empty id, punctuation, both path separators, dot names, outer blanks and a line
  // break. Windows device names are refused in any letter case and on every platform, including
  // COM with a superscript one (C2 B9). The last two are a zero byte inside the id, kept by the
  // explicit length 3, and broken UTF-8.
  const std::vector<std::string> ids = {
      "",         "a-b",  "a.b", "../settings", "sub/x", "sub\\x", "..",   ".",           " ab",
      "ab ",      "ab\n", "a_b", "CON",         "nul",   "Com1",   "lpt9", "COM\xC2\xB9", std::string("a\0b", 3),
      "\xC3\x28",
  };
  for (const auto& id : ids) {
    EXPECT_FALSE(store_.get_session(id)) << id;
    EXPECT_FALSE(store_.delete_session(id)) << id;
  }
  // A false return alone would not show that nothing was removed, so the files themselves are
  // checked.
  EXPECT_TRUE(fs::exists(file_of("a-b")));
  EXPECT_TRUE(fs::exists(store_.root() / "settings.json"));
  EXPECT_TRUE(fs::exists(store_.sessions_dir() / "sub" / "x.json"));
}

TEST_F(SessionsTest, UnicodeLettersAndDigitsAreValidIds) {
  // Chinese letters with a digit, mixed-case ASCII, Arabic-Indic digits and accented capitals: an
  // ASCII-only check of ids would refuse three of the four.
  for (std::string id : {"对话1", "Ab9", "٣٤", "ÄÖ"}) {
    Json record = {{"id", id}, {"title", "t"}, {"history", Json::array()}};
    store_.save_session(record);
    auto read = store_.get_session(id);
    ASSERT_TRUE(read) << id;
    EXPECT_EQ((*read)["id"], id);
    EXPECT_TRUE(store_.delete_session(id));
  }
}

TEST_F(SessionsTest, SavingARecordWhoseIdCannotNameAFileIsRefused) {
  for (Json id : {Json("../../escape"), Json("a-b"), Json(""), Json(5), Json(nullptr)}) {
    Json record = {{"id", id}, {"title", "x"}};
    // A try block instead of EXPECT_THROW, because the message is checked as well. ADD_FAILURE is
    // reached only when the save did not throw.
    try {
      store_.save_session(record);
      ADD_FAILURE() << id.dump();
    } catch (const core::InvalidInput& error) {
      EXPECT_STREQ(error.what(), "对话标识无效");
    }
  }
  Json missing = {{"title", "no id"}};
  EXPECT_THROW(store_.save_session(missing), core::InvalidInput);
  // Two steps up from a sessions folder directly inside the temporary folder lead to that folder's
  // parent, where "../../escape" would have left its file.
  EXPECT_FALSE(fs::exists(temp_.path().parent_path() / "escape.json"));
  EXPECT_EQ(store_.list_sessions(), Json::array());
}

TEST_F(SessionsTest, ListingIsNewestFirstWithoutTimestampLast) {
  // Written with put because save_session would replace the fixed 2024 time with the current one.
  put("aaa", Json{{"id", "aaa"},
                  {"title", "老的"},
                  {"created_at", "2024-01-01T00:00:00+00:00"},
                  {"updated_at", "2024-01-01T00:00:00+00:00"},
                  {"history", Json::array()}});
  put("bbb", Json{{"id", "bbb"}, {"title", "无时间"}, {"history", Json::array()}});
  Json first = store_.create_session();
  Json second = store_.create_session();
  store_.save_session(first);  // now the most recent
  // Saving first again moves it ahead of second, although it was created earlier; aaa follows with
  // its 2024 time and bbb, which has none, comes last.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{first["id"], second["id"], "aaa", "bbb"}));
  Json listed = store_.list_sessions();
  // Times missing from the file are listed as null rather than left out, so every row here has the
  // same four members.
  EXPECT_EQ(listed[3], (Json{{"id", "bbb"}, {"title", "无时间"}, {"created_at", nullptr}, {"updated_at", nullptr}}));
  EXPECT_EQ(listed[2]["created_at"], "2024-01-01T00:00:00+00:00");
  std::vector<std::string> keys;
  for (const auto& item : listed[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "created_at", "updated_at"}));
}

TEST_F(SessionsTest, LegacyTitleReadsAsNewTitleUntilSaved) {
  // The short times only fix the order: "2024" sorts above "2023", so old1 is row 0 and old2,
  // which has no title at all, is row 1.
  put("old1", Json{{"id", "old1"}, {"title", "New conversation"}, {"updated_at", "2024"}, {"history", Json::array()}});
  put("old2", Json{{"id", "old2"}, {"updated_at", "2023"}, {"history", Json::array()}});
  Json listed = store_.list_sessions();
  EXPECT_EQ(listed[0]["title"], "新对话");
  EXPECT_EQ(listed[1]["title"], "新对话");
  auto record = store_.get_session("old1");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["title"], "新对话");
  // Reading corrects the title in the returned record only; the file keeps the old text until the
  // save below writes the record back.
  EXPECT_NE(read_bytes(file_of("old1")).find("New conversation"), std::string::npos);
  store_.save_session(*record);
  EXPECT_EQ(read_bytes(file_of("old1")).find("New conversation"), std::string::npos);
}

TEST_F(SessionsTest, FilesThatAreNotSessionRecordsAreSkipped) {
  std::string good = store_.create_session()["id"];
  // Raw bytes, since several of these are not JSON that put could write. The year 2099 would place
  // noid and numberid at the top if they were listed by mistake.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"broken", "{\"id\": \"broken\", \"title\": "},
      {"empty", ""},
      {"emptyobject", "{}"},
      {"list", "[{\"id\": \"list\"}]"},
      {"noid", "{\"title\": \"x\", \"updated_at\": \"2099\"}"},
      {"numberid", "{\"id\": 7, \"updated_at\": \"2099\"}"},
      {"badutf8", "{\"id\": \"badutf8\", \"title\": \"\xC3\x28\"}"},
      {"null", "null"},
  };
  for (const auto& [stem, bytes] : files) write_bytes(file_of(stem), bytes);
  // A folder whose name ends like a session file must not be listed or stop the listing.
  fs::create_directories(store_.sessions_dir() / "folder.json");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{good}));
  // These stems are valid ids, made of letters and digits only, so it is the content of the file
  // that makes get_session return nothing.
  for (const auto& [stem, bytes] : files) EXPECT_FALSE(store_.get_session(stem)) << stem;
}

TEST_F(SessionsTest, ExportHoldsEverythingButKeysInFileNameOrder) {
  store_.save_settings(Json{{"model", "m"}, {"api_key", "sk-plain"}, {"workspace", "/w"}});
  // Stored before aaa, so an export in the order of writing would fail the checks below.
  put("bbb", Json{{"id", "bbb"}, {"title", "New conversation"}, {"history", Json::array({Json{{"role", "user"}}})}});
  put("aaa", Json{{"id", "aaa"}, {"title", "甲"}, {"updated_at", "2020"}, {"history", Json::array()}});
  write_bytes(file_of("ccc"), "{broken");
  // A complete record, but the name ends in .tmp. With the broken ccc it must stay out, which
  // leaves two exported sessions.
  write_bytes(store_.sessions_dir() / "ddd.json.tmp", "{\"id\": \"ddd\"}");
  Json out = store_.export_account_data();
  std::vector<std::string> keys;
  for (const auto& item : out.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "exported_at", "settings", "sessions", "skills",
                                            "memories", "schedules"}));
  EXPECT_EQ(out["format"], "kivo-account-export");
  EXPECT_EQ(out["version"], 1);
  // The fraction is optional in the pattern, so a time that falls on a whole second passes without
  // one.
  EXPECT_TRUE(std::regex_match(out["exported_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));
  // Exact equality shows that the api_key member is gone, not merely blanked, and that the other
  // settings are kept.
  EXPECT_EQ(out["settings"], (Json{{"model", "m"}, {"workspace", "/w"}}));
  ASSERT_EQ(out["sessions"].size(), 2u);
  EXPECT_EQ(out["sessions"][0]["id"], "aaa");
  // Exported whole and as stored: the legacy title is not corrected here.
  EXPECT_EQ(out["sessions"][1],
            (Json{{"id", "bbb"}, {"title", "New conversation"}, {"history", Json::array({Json{{"role", "user"}}})}}));
  EXPECT_EQ(out["skills"], Json::array());
  EXPECT_EQ(out["memories"], Json::array());
  EXPECT_EQ(out["schedules"], Json::array());
  // The export does not change the settings file.
  EXPECT_EQ(store_.load_settings()["api_key"], "sk-plain");
}

}  // namespace
}  // namespace kivo::storage
