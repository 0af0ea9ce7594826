// The summary cache: reads only what changed, and never answers from a stale entry.
#include <gtest/gtest.h>

#include <cstdio>

#include "storage/file_bytes.hpp"
#include "storage/local_store.hpp"
#include "storage/session_index.hpp"

namespace kivo::storage {
namespace {

using core::Json;
using namespace std::chrono_literals;
using kivo::testing::TempFolder;
using testing::write_bytes;

// Records of a fixed size whatever the title's letter, so that a change keeps the size.
std::string record_bytes(const std::string& id, char title_letter) {
  // For a given id the size is constant, because the title is one ASCII letter and the rest is
  // fixed. A change of title can then be noticed only through the file's time or its content.
  Json record = {{"id", id},
                 {"title", std::string(1, title_letter)},
                 {"updated_at", "2025"},
                 {"history", Json::array({Json{{"role", "user"}, {"content", std::string(5000, 'x')}}})}};
  return core::dumps_pretty(record);
}

class SessionIndexTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  fs::path folder_ = temp_.path();
  // An hour back, well clear of the current clock tick, in which two writes may carry the same
  // time.
  fs::file_time_type old_time_ = fs::file_time_type::clock::now() - 1h;

  // The time is set after the write, because writing would move it to the present again.
  void put(const std::string& id, char title, fs::file_time_type when) {
    write_bytes(folder_ / (id + ".json"), record_bytes(id, title));
    fs::last_write_time(folder_ / (id + ".json"), when);
  }

  static std::string title_of(const std::vector<Json>& summaries, const std::string& id) {
    for (const auto& item : summaries) {
      if (item["id"] == id) return item["title"];
    }
    // Longer than any title used with this helper, so a missing record cannot pass for one.
    return "<absent>";
  }
};

TEST_F(SessionIndexTest, UnchangedFilesAreNotReadAgain) {
  SessionIndex index;
  put("aa", 'A', old_time_);
  put("bb", 'B', old_time_);
  EXPECT_EQ(index.summaries(folder_).size(), 2u);
  // last_reads counts the files opened by the latest call alone: two on the first, then none,
  // although both summaries are still returned.
  EXPECT_EQ(index.last_reads(), 2u);
  EXPECT_EQ(index.summaries(folder_).size(), 2u);
  EXPECT_EQ(index.last_reads(), 0u);
}

TEST_F(SessionIndexTest, SameSizeChangeWithNewTimeIsSeen) {
  SessionIndex index(0ns);
  put("aa", 'A', old_time_);
  EXPECT_EQ(title_of(index.summaries(folder_), "aa"), "A");
  // The size is the same, so the second added to the time is the only outward sign of the change.
  put("aa", 'Z', old_time_ + 1s);
  EXPECT_EQ(title_of(index.summaries(folder_), "aa"), "Z");
  EXPECT_EQ(index.last_reads(), 1u);
}

TEST_F(SessionIndexTest, SameSizeChangeWithinTheClockTickIsSeen) {
  // No time is set by hand here: the rewrite usually lands in the same tick of the file clock.
  SessionIndex index;
  // Successive rounds may agree in both size and time. An index comparing just those two would
  // return the previous letter, so a freshly written file has to be read again.
  for (char title = 'A'; title <= 'J'; ++title) {
    write_bytes(folder_ / "aa.json", record_bytes("aa", title));
    EXPECT_EQ(title_of(index.summaries(folder_), "aa"), std::string(1, title));
  }
}

TEST_F(SessionIndexTest, RemovedAddedAndBrokenFilesAreSeen) {
  SessionIndex index(0ns);
  put("aa", 'A', old_time_);
  put("bb", 'B', old_time_);
  index.summaries(folder_);
  fs::remove(folder_ / "aa.json");
  put("cc", 'C', old_time_);
  std::string broken = record_bytes("bb", 'B');
  // The pretty-printed text ends in its closing brace without a newline, so replacing the last
  // character is enough to break it.
  broken.back() = ' ';  // same size, no closing brace
  write_bytes(folder_ / "bb.json", broken);
  fs::last_write_time(folder_ / "bb.json", old_time_ + 2s);
  auto summaries = index.summaries(folder_);
  // Of the three names only cc is left: aa was deleted, and bb no longer parses, so its earlier
  // summary must not be served.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["id"], "cc");
  // A file once found broken comes back as soon as it changes into a valid one.
  put("bb", 'Q', old_time_ + 3s);
  EXPECT_EQ(title_of(index.summaries(folder_), "bb"), "Q");
}

TEST_F(SessionIndexTest, ManyFilesAreReadInParallelAndKeptInNameOrder) {
  SessionIndex index(0ns);
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    char id[8];
    // Zero padding makes name order equal to number order, so s002 comes before s010. Four
    // characters and the terminator fit the buffer.
    std::snprintf(id, sizeof id, "s%03d", i);
    ids.push_back(id);
    put(id, static_cast<char>('A' + i % 26), old_time_);
  }
  write_bytes(folder_ / "s150.json", "{broken");
  // Checks the summaries against the letters moved on by shift. The broken file has no summary, so
  // from i = 151 on the position lags by one: s151 is found at 150.
  auto check = [&](char shift) {
    auto summaries = index.summaries(folder_);
    ASSERT_EQ(summaries.size(), 299u);
    size_t at = 0;
    for (int i = 0; i < 300; ++i) {
      if (i == 150) continue;
      EXPECT_EQ(summaries[at]["id"], ids[i]);
      EXPECT_EQ(summaries[at]["title"], std::string(1, static_cast<char>('A' + (i + shift) % 26)));
      ++at;
    }
  };
  check(0);
  // The broken file is read as well, so 300 reads yield 299 summaries.
  EXPECT_EQ(index.last_reads(), 300u);
  // The even and odd passes together rewrite the 299 valid files with the next letter, 'Z'
  // wrapping round to 'A', and with a new time; s150 is left alone.
  for (int i = 0; i < 300; i += 2) {
    if (i != 150) put(ids[i], static_cast<char>('A' + (i + 1) % 26), old_time_ + 1s);
  }
  for (int i = 1; i < 300; i += 2) put(ids[i], static_cast<char>('A' + (i + 1) % 26), old_time_ + 1s);
  check(1);
  EXPECT_EQ(index.last_reads(), 299u);  // the unchanged broken file is remembered as broken
  check(1);
  // Nothing changed since the last check, so all 299 summaries have to come from the cache.
  EXPECT_EQ(index.last_reads(), 0u);
}

TEST_F(SessionIndexTest, StoreSeesChangesMadeBesideIt) {
  LocalStore store(folder_);
  Json record = store.create_session();
  std::string id = record["id"];
  // This listing also fills the store's cache, which the later steps must not be answered from.
  EXPECT_EQ(store.list_sessions()[0]["title"], "新对话");
  // Another instance on the same folder (an account switch back and forth) writes the same size.
  LocalStore other(folder_);
  auto copy = other.get_session(id);
  ASSERT_TRUE(copy);
  (*copy)["title"] = "旧对话";
  (*copy)["updated_at"] = record["updated_at"];
  // Written straight to disk, so neither store is told. Both titles have three characters of three
  // bytes and updated_at is put back, so the size stays the same.
  write_bytes(store.sessions_dir() / (id + ".json"), core::dumps_pretty(*copy));
  EXPECT_EQ(store.list_sessions()[0]["title"], "旧对话");
  // And its own saves and deletes are seen at once.
  record["title"] = "改名";
  store.save_session(record);
  EXPECT_EQ(store.list_sessions()[0]["title"], "改名");
  store.delete_session(id);
  EXPECT_EQ(store.list_sessions(), Json::array());
}

}  // namespace
}  // namespace kivo::storage
