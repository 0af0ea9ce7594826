// Memories, installed skills and scheduled-task records of the account store, and the export holding them.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "storage/file_bytes.hpp"
#include "storage/local_store.hpp"

namespace kivo::storage {
namespace {

using core::Json;
using kivo::testing::TempFolder;
using testing::read_bytes;
using testing::write_bytes;

class RecordsTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Opened on the temporary folder itself, so files written straight into temp_ lie beside the
  // store's own.
  LocalStore store_{temp_.path()};

  // Counts copies, not bytes: 130 copies of a Chinese character are 130 characters but 390 bytes
  // in UTF-8.
  std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
  }
  // Fails when the call returns normally and when the message differs. An exception of another
  // type is not caught here and fails the test through the framework.
  void expect_invalid(const std::function<void()>& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "expected " << message;
    } catch (const core::InvalidInput& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
};

TEST_F(RecordsTest, AMemoryIsTrimmedCutAndStoredAsANewRecord) {
  // Trimming has to come before cutting. Cut first, the title would lose two of its 120 places to
  // the leading spaces and end up with 118 characters, and the content would lose one to the
  // newline and end up with 7999.
  Json saved = store_.save_memory("  " + repeated("题", 130) + " ", "\n" + repeated("容", 8010) + "\t");
  EXPECT_TRUE(std::regex_match(saved["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(saved["title"], repeated("题", 120));
  // The limit counts characters: the 8000 kept here take 24000 bytes in UTF-8.
  EXPECT_EQ(core::text::length(saved["content"].get<std::string>()), 8000u);
  EXPECT_EQ(saved["enabled"], true);
  // Equality needs one clock reading for both members of a new record; two readings could differ.
  EXPECT_EQ(saved["created_at"], saved["updated_at"]);
  std::vector<std::string> members;
  // Json keeps insertion order, so this also fixes the order in which the members appear in the
  // file.
  for (const auto& [member, value] : saved.items()) members.push_back(member);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "title", "content", "enabled", "created_at", "updated_at"}));
  // The file holds the characters themselves, indented by two spaces.
  std::string bytes = read_bytes(store_.memories_path());
  // Four spaces because the title sits two levels deep, in a record inside the array.
  EXPECT_NE(bytes.find("\n    \"title\": \"题题"), std::string::npos);
  EXPECT_EQ(store_.list_memories(), Json::array({saved}));
}

TEST_F(RecordsTest, AnEmptyTitleOrContentIsRefusedBeforeTheFileIsTouched) {
  // Whitespace alone counts as empty after trimming, so a pair is refused as soon as either side
  // has nothing else.
  for (auto [title, content] :
       std::vector<std::pair<std::string, std::string>>{{"   ", "内容"}, {"标题", " \n "}, {"", ""}}) {
    // The init-captures make copies under new names, since lambdas cannot capture structured
    // bindings before C++20.
    expect_invalid([&, t = title, c = content] { store_.save_memory(t, c); }, "长期记忆需要标题和内容");
  }
  // No save has succeeded in this test, so even an empty list file would mean that a refused call
  // had written something.
  EXPECT_FALSE(std::filesystem::exists(store_.memories_path()));
}

TEST_F(RecordsTest, SavingWithAnIdChangesInPlaceAndAnUnknownIdCreates) {
  Json older = store_.save_memory("咖啡", "喜欢美式");
  // The pause keeps the two timestamps apart; with equal ones the order of the list would not be
  // determined by time.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Json newer = store_.save_memory("语言", "说中文");
  EXPECT_EQ(store_.list_memories()[0]["id"], newer["id"]);

  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The older record is edited, so it has to overtake the newer one in the list while its id and
  // creation time stay.
  Json changed = store_.save_memory("咖啡", "喜欢拿铁", older["id"], false);
  EXPECT_EQ(changed["id"], older["id"]);
  EXPECT_EQ(changed["created_at"], older["created_at"]);
  // The stamps are compared as text and lie only milliseconds apart, so they must be stored finer
  // than whole seconds.
  EXPECT_GT(changed["updated_at"].get<std::string>(), older["updated_at"].get<std::string>());
  EXPECT_EQ(changed["enabled"], false);
  Json listed = store_.list_memories();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], changed);  // the updated one comes first

  // The id is well formed but matches no record. The save succeeds under a generated id, where
  // save_schedule would keep the caller's.
  Json fresh = store_.save_memory("新的", "内容", "0123456789abcdef0123456789abcdef");
  EXPECT_NE(fresh["id"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(store_.list_memories().size(), 3u);
}

TEST_F(RecordsTest, DeletingAMemoryNeedsAKnownWellFormedId) {
  Json kept = store_.save_memory("一", "内容一");
  Json gone = store_.save_memory("二", "内容二");
  std::string before = read_bytes(store_.memories_path());
  // The second id has the right form but is unknown; the others are empty or hold characters an id
  // may not have. All give false without an exception.
  for (const char* id : {"", "0123456789abcdef0123456789abcdef", "../memories", "a-b", "a.b"}) {
    EXPECT_FALSE(store_.delete_memory(id)) << id;
  }
  // Equal bytes show that a refused delete leaves the contents as they were.
  EXPECT_EQ(read_bytes(store_.memories_path()), before);
  EXPECT_TRUE(store_.delete_memory(gone["id"].get<std::string>()));
  EXPECT_EQ(store_.list_memories(), Json::array({kept}));
}

TEST_F(RecordsTest, BrokenOrForeignListFilesReadAsEmptyAndTheNextSaveStartsAfresh) {
  // The contents are an object, broken text, a list without a single object, and a bare string.
  // Both list files have to treat them alike.
  for (const char* content : {"{\"id\": \"x\"}", "not json", "[1, \"two\", null]", "\"text\""}) {
    write_bytes(store_.memories_path(), content);
    write_bytes(store_.schedules_path(), content);
    EXPECT_EQ(store_.list_memories(), Json::array()) << content;
    EXPECT_EQ(store_.list_schedules(), Json::array()) << content;
  }
  // Entries are judged one by one: the number is dropped and the object beside it is kept, so one
  // foreign entry does not cost the whole list.
  write_bytes(store_.memories_path(), "[1, {\"id\": \"abc\", \"title\": \"t\"}]");
  EXPECT_EQ(store_.list_memories().size(), 1u);
  // An object cannot take an appended record, so the save has to begin a new list, which then
  // holds just the one memory.
  write_bytes(store_.memories_path(), "{}");
  store_.save_memory("标题", "内容");
  EXPECT_EQ(core::parse_json(read_bytes(store_.memories_path())).size(), 1u);
}

TEST_F(RecordsTest, SkillFilesAreNamedByTheirIdAndListedByInstallationTime) {
  store_.save_skill({{"id", "web-search"}, {"name", "联网检索"}, {"installed_at", "2026-01-02T00:00:00+00:00"}});
  store_.save_skill({{"id", "code_review2"}, {"installed_at", "2026-01-01T00:00:00+00:00"}});
  store_.save_skill({{"id", "技能"}});  // no installation time: first
  EXPECT_TRUE(std::filesystem::exists(store_.skills_dir() / "web-search.json"));
  // Three files the listing has to pass over: one that does not parse, one that parses but has no
  // id, and one whose name does not end in .json although its content is a valid record.
  write_bytes(store_.skills_dir() / "broken.json", "{");
  write_bytes(store_.skills_dir() / "empty.json", "{}");
  write_bytes(store_.skills_dir() / "left.json.tmp", "{\"id\": \"left\"}");

  std::vector<std::string> ids;
  for (const Json& record : store_.list_skills()) ids.push_back(record["id"]);
  // Ordered by installed_at, not by save order or name; a record without that member sorts before
  // the dated ones.
  EXPECT_EQ(ids, (std::vector<std::string>{"技能", "code_review2", "web-search"}));
  EXPECT_EQ((*store_.get_skill("web-search"))["name"], "联网检索");
  // A file with this name exists but does not parse, and the answer is the same as for a skill
  // that was never saved.
  EXPECT_FALSE(store_.get_skill("broken"));
  EXPECT_FALSE(store_.get_skill("absent"));
}

TEST_F(RecordsTest, MalformedSkillIdsNeverReachTheFileSystem) {
  // Lies one level above the skills folder, exactly where the id "../outside" would lead if it
  // were joined to a path unchecked.
  write_bytes(temp_.path() / "outside.json", "{\"id\": \"outside\"}");
  // Hyphens and underscores are allowed within an id, as "web-search" and "code_review2" show, but
  // an id made of nothing else is refused. Reads and deletes answer quietly, while a save throws.
  for (const char* id : {"", "-", "_-_", "../outside", "a.b", "a/b", "a\\b", "a b"}) {
    EXPECT_FALSE(store_.get_skill(id)) << id;
    EXPECT_FALSE(store_.delete_skill(id)) << id;
    expect_invalid([&] { store_.save_skill({{"id", id}}); }, "技能标识无效");
  }
  expect_invalid([&] { store_.save_skill({{"name", "no id"}}); }, "技能标识无效");
  EXPECT_TRUE(std::filesystem::exists(temp_.path() / "outside.json"));
  // No refused save may have left a file in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(store_.skills_dir()));

  store_.save_skill({{"id", "translator"}});
  EXPECT_TRUE(store_.delete_skill("translator"));
  EXPECT_FALSE(store_.delete_skill("translator"));
}

TEST_F(RecordsTest, ANewScheduleGetsItsBookkeepingAndAnEditKeepsIt) {
  // The caller also passes members the store manages itself. For a new record last_status and
  // created_at are overwritten, while next_run_at and the unknown extra are the caller's to set.
  Json created = store_.save_schedule({{"name", "日报"},
                                       {"prompt", "写日报"},
                                       {"next_run_at", "2026-03-01T09:00:00+00:00"},
                                       {"last_status", "completed"},
                                       {"created_at", "yesterday"},
                                       {"extra", 7}});
  std::string id = created["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(created["last_status"], "pending");
  EXPECT_EQ(created["last_run_at"], nullptr);
  EXPECT_EQ(created["last_error"], "");
  EXPECT_EQ(created["created_at"], created["updated_at"]);
  EXPECT_NE(created["created_at"], "yesterday");
  EXPECT_EQ(created["extra"], 7);

  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Only the name is sent along with the id. The edit is merged into the stored record, so the
  // prompt and the bookkeeping have to survive.
  Json edited = store_.save_schedule({{"id", id}, {"name", "周报"}});
  EXPECT_EQ(edited["name"], "周报");
  EXPECT_EQ(edited["prompt"], "写日报");
  EXPECT_EQ(edited["created_at"], created["created_at"]);
  EXPECT_GT(edited["updated_at"].get<std::string>(), created["updated_at"].get<std::string>());
  EXPECT_EQ(edited["last_status"], "pending");
  EXPECT_EQ(store_.list_schedules(), Json::array({edited}));

  // An unknown but well-formed id creates a record under that very id, with the same starting
  // status as a generated one.
  Json given = store_.save_schedule({{"id", "abc123"}, {"name", "给定"}});
  EXPECT_EQ(given["id"], "abc123");
  EXPECT_EQ(given["last_status"], "pending");
}

TEST_F(RecordsTest, SchedulesAreListedByDueTimeAndBadIdsAreRefused) {
  store_.save_schedule({{"id", "late"}, {"next_run_at", "2026-05-01T00:00:00+00:00"}});
  store_.save_schedule({{"id", "early"}, {"next_run_at", "2026-04-01T00:00:00+00:00"}});
  store_.save_schedule({{"id", "none"}});
  std::vector<std::string> ids;
  for (const Json& record : store_.list_schedules()) ids.push_back(record["id"]);
  // A record without next_run_at comes first, then the earliest due time; the save order was late,
  // early, none.
  EXPECT_EQ(ids, (std::vector<std::string>{"none", "early", "late"}));

  std::string before = read_bytes(store_.schedules_path());
  // The hyphen is refused here although skill ids accept it, so the two kinds of id follow
  // different rules.
  for (const char* id : {"with-hyphen", "a.b", "../x"}) {
    expect_invalid([&] { store_.save_schedule({{"id", id}, {"name", "x"}}); }, "定时任务标识无效");
    EXPECT_FALSE(store_.delete_schedule(id));
  }
  EXPECT_FALSE(store_.delete_schedule("unknown"));
  EXPECT_EQ(read_bytes(store_.schedules_path()), before);
  EXPECT_TRUE(store_.delete_schedule("early"));
  EXPECT_EQ(store_.list_schedules().size(), 2u);
}

// Each save rewrites a list file shared by all records. If two threads read the same old list, the
// later write would drop the other's record, and the totals would fall below 4 x 10 = 40.
TEST_F(RecordsTest, ConcurrentSavesToDifferentRecordsAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        // Titles repeat within a thread, yet each save has to add a record: without an id, an
        // equal title does not select an existing one.
        store_.save_memory("线程" + std::to_string(t), "第" + std::to_string(i) + "条");
        store_.save_schedule({{"name", "任务" + std::to_string(t * 10 + i)}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store_.list_memories().size(), 40u);
  EXPECT_EQ(store_.list_schedules().size(), 40u);
}

TEST_F(RecordsTest, TheExportCarriesSkillsMemoriesAndSchedules) {
  store_.save_skill({{"id", "translator"}, {"installed_at", "2026-01-01T00:00:00+00:00"}});
  Json memory = store_.save_memory("标题", "内容");
  Json schedule = store_.save_schedule({{"name", "任务"}});
  Json exported = store_.export_account_data();
  std::vector<std::string> members;
  for (const auto& [member, value] : exported.items()) members.push_back(member);
  // The member order is part of the expectation, so inserting or moving a section in the export
  // changes this list.
  EXPECT_EQ(members, (std::vector<std::string>{"format", "version", "exported_at", "settings", "sessions", "skills",
                                               "memories", "schedules"}));
  // The sections are compared with what the list calls and saves returned, so records have to be
  // exported whole, with their ids and timestamps.
  EXPECT_EQ(exported["skills"], store_.list_skills());
  EXPECT_EQ(exported["memories"], Json::array({memory}));
  EXPECT_EQ(exported["schedules"], Json::array({schedule}));
}

}  // namespace
}  // namespace kivo::storage
