// The store under faults, against the real program: killed at random points while every kind of store
// file is being written, a full and a read-only data folder, and broken store files at start-up.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "integration/programs.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"

using kivo::core::Json;
using kivo::test::FakeProvider;
using kivo::test::ScriptedResponse;
using namespace kivo::testing;
using namespace std::chrono_literals;

namespace {

// Far ahead of the run, so that no schedule made here falls due while a test is going on.
const std::string FUTURE = "2030-01-01T08:00:00+08:00";

// The smallest chat completion answer these tests use: one choice holding one assistant message,
// as a JSON object.
Json reply_text(const std::string& text) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}}}})}};
}

// A running pair of programs with a signed-in account and an instant provider.
struct Bench {
  // The comma expression starts the service before its URL is read, so the program is given the
  // address of a service that is already up. The handler is set last, which is early enough
  // because the program itself only runs from start_signed_in() on.
  explicit Bench(const std::string& prefix, std::map<std::string, std::string> env = {})
      : root(prefix), service(root.path()), kivo(root.path(), (service.start(), service.url()), std::move(env)) {
    provider.set_handler(
        [](const kivo::test::RecordedRequest&) { return ScriptedResponse::json(reply_text("好的。")); });
  }
  // Each step needs the one before it, and the chain stops at the first that fails; callers then
  // print the program's log. The provider URL given here is the base_url the kill test looks for
  // after each restart.
  bool start_signed_in() { return kivo.start() && kivo.sign_in("lei_li") && kivo.use_provider(provider.url("/v1")); }
  // The order of these members matters: they are built from top to bottom and destroyed from
  // bottom to top. The folder exists before the programs that use it, and the program goes before
  // the provider, the service and the folder.
  TempRoot root;
  AccountService service;
  FakeProvider provider;
  KivoProgram kivo;
};

// A file that try_read_all gives no value for reads as "", the same as an empty one. Callers that
// must tell the two apart need a check of their own.
std::string read_or_empty(const std::filesystem::path& path) {
  return kivo::platform::files::try_read_all(path).value_or("");
}

// Runs in a mount namespace of its own (so a mount is seen by this test and its children only); false
// with the reason when the system does not allow it.
bool private_mounts(std::string& reason) {
  // The new namespace stays for the rest of the process, as nothing here goes back to the old one.
  // Children inherit it when they are started, so this has to run before a Bench is built.
  if (::unshare(CLONE_NEWNS) != 0) {
    reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  // A new namespace starts with copies of the mounts, and shared ones would still pass new mounts
  // on to the rest of the system. Making the whole tree private, from "/" down, stops that.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    reason = std::string("mount --make-rprivate /: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Anything but an array, such as the null of an absent member, gives an empty set, so a check for
// an id then fails as "lost" instead of throwing. An item without an id is entered as "".
std::set<std::string> ids_of(const Json& list) {
  std::set<std::string> ids;
  if (list.is_array())
    for (const Json& item : list) ids.insert(item.value("id", ""));
  return ids;
}

}  // namespace

// Each writer does one kind of write after another and remembers what was answered with success; the
// program is killed at a random moment, restarted, and everything answered must be there, whole.
TEST(StoreFaults, EveryWriteAnsweredBeforeAKillSurvivesTheRestart) {
  // The records of answered writes live outside the loop, so a write from round 0 must also
  // survive the kills of all later rounds, not just the next one.
  Bench bench("kivo-kill");
  ASSERT_TRUE(bench.start_signed_in()) << bench.kivo.log();
  // The skill has to be there before the rounds begin, because one writer keeps adding notes to
  // it.
  ASSERT_EQ(bench.kivo
                .call("POST", "/api/skills/install",
                      {{"id", "scheduled-tasks"}, {"granted_permissions", Json::array({"schedule.run"})}})
                .status,
            201);
  // The starting value carries number 0, matching panel_answered = 0 and panel_sent = 0, so the
  // order check also holds if no panel write gets through before the first kill.
  kivo::platform::files::atomic_write(bench.kivo.project() / "panel.txt", "v-0");

  // Guards the sets, the map and the counters below while the writers run. The main thread reads
  // them without it, but only once all writers are joined.
  std::mutex mutex;
  std::set<std::string> memories, schedules, sessions;
  std::map<std::string, std::string> answered_chats;  // session → message
  // -1 means no numbered model was answered yet; the panel starts at 0 because "v-0" is already on
  // disk.
  int settings_answered = -1, settings_sent = -1, panel_answered = 0, panel_sent = 0, skill_answered = 0,
      skill_sent = 0;
  int writes = 0;
  size_t temp_leftovers = 0, project_leftovers = 0;

  const int rounds = scaled(8, 50);
  // A fixed seed repeats the same sequence of delays in each run with the same standard library;
  // what each writer is doing when the kill comes still varies.
  std::mt19937 random(20261221);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> stop{false};
    const KivoProgram& kivo = bench.kivo;
    // Only a 201 enters the record. A call cut off by the kill returns false and promises nothing,
    // so its item may be found after the restart or not.
    auto record_id = [&](std::set<std::string>& into, const Answer& answer) {
      if (answer.status != 201) return false;
      std::lock_guard hold(mutex);
      into.insert(answer.body.value("id", ""));
      ++writes;
      return true;
    };
    std::vector<std::function<void(int)>> writers = {
        [&](int n) {
          {
            // The number is noted as sent before the call and as answered after it. A kill in
            // between leaves sent one ahead of answered, and either value may then be on disk. The
            // lock is not held during the call, so the writers really do overlap.
            std::lock_guard hold(mutex);
            settings_sent = n;
          }
          if (kivo.call("POST", "/api/settings", {{"model", "m-" + std::to_string(n)}}).status == 200) {
            std::lock_guard hold(mutex);
            settings_answered = n;
            ++writes;
          }
        },
        [&](int n) {
          record_id(memories,
                    kivo.call("POST", "/api/memories", {{"title", "t" + std::to_string(n)}, {"content", "记忆内容"}}));
        },
        [&](int n) {
          {
            std::lock_guard hold(mutex);
            skill_sent = n;
          }
          if (kivo.call("POST", "/api/skills/learn", {{"id", "scheduled-tasks"}, {"note", "规则" + std::to_string(n)}})
                  .status == 200) {
            std::lock_guard hold(mutex);
            skill_answered = n;
            ++writes;
          }
        },
        [&](int n) {
          record_id(schedules,
                    kivo.call("POST", "/api/schedules",
                              {{"name", "任务" + std::to_string(n)}, {"prompt", "p"}, {"next_run_at", FUTURE}}));
        },
        [&](int n) {
          // Two promises are kept apart: the session counts once it is created, its message only
          // once the chat has succeeded. A kill during the chat leaves the id in sessions with no
          // entry in answered_chats.
          Answer created = kivo.call("POST", "/api/sessions");
          if (!record_id(sessions, created)) return;
          std::string message = "第" + std::to_string(n) + "条";
          if (kivo.chat(created.body["id"], message).ok) {
            std::lock_guard hold(mutex);
            answered_chats[created.body["id"]] = message;
          }
        },
        [&](int n) {
          {
            std::lock_guard hold(mutex);
            panel_sent = n;
          }
          if (kivo.call("POST", "/api/file",
                        {{"path", "panel.txt"}, {"content", "v-" + std::to_string(n)}, {"approved", true}})
                  .status == 200) {
            std::lock_guard hold(mutex);
            panel_answered = n;
            ++writes;
          }
        },
    };
    std::vector<std::thread> threads;
    for (size_t w = 0; w < writers.size(); ++w) {
      // w is captured by value because the loop goes on changing it. The rest is captured by
      // reference, which holds because the threads are joined before this round's locals go.
      threads.emplace_back([&, w] {
        // Numbers keep rising across rounds: round 0 starts at 1, round 2 at 200001. The order
        // check relies on this, and on a round making fewer than 100000 writes per writer.
        for (int n = round * 100000 + 1; !stop; ++n) writers[w](n);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 400)(random)));
    // The kill comes before stop is set, so the writers are still sending when it hits. Setting
    // stop first would let them finish their calls and leave little to cut short.
    bench.kivo.kill9();
    stop = true;
    // Joining before the restart keeps late calls of this round from reaching the new process, and
    // makes the shared records safe to read without the lock.
    for (auto& thread : threads) thread.join();

    ASSERT_TRUE(bench.kivo.start()) << bench.kivo.log();
    std::vector<std::string> leftovers;
    EXPECT_EQ(unparsable_json_files(bench.kivo.appdata(), &leftovers), std::vector<std::string>{});
    // Added up over the rounds, while the project's count below is replaced each time, so the
    // figure printed for the project is that of the last round checked.
    temp_leftovers += leftovers.size();
    std::vector<std::string> in_project;
    unparsable_json_files(bench.kivo.project(), &in_project);
    project_leftovers = in_project.size();
    // The streamed text is only evaluated when the comparison fails, and then leftovers has an
    // element, so front() is valid.
    EXPECT_EQ(leftovers, std::vector<std::string>{})
        << "temporary files of cut-short writes stay behind: " << leftovers.front();

    // A value overwritten in turn: the one found is the last answered or one sent after it.
    auto in_order = [](const std::string& found, const std::string& prefix, int answered, int sent) {
      // A value without the prefix was never written by a writer, which is fine only while none
      // was answered. With 200003 answered and 200004 sent, "m-200003" and "m-200004" pass, but
      // "m-200002" fails as an answered write that was lost.
      if (!found.starts_with(prefix)) return answered <= 0;
      int n = std::stoi(found.substr(prefix.size()));
      return n >= answered && n <= sent;
    };
    Json settings = bench.kivo.call("GET", "/api/settings").body;
    EXPECT_TRUE(in_order(settings.value("model", ""), "m-", settings_answered, settings_sent))
        << "answered " << settings_answered << ", sent " << settings_sent << ": " << settings.dump();
    // The settings writer sends only the model, so the address saved at sign-in must outlast both
    // the partial updates and the kills.
    EXPECT_EQ(settings.value("base_url", ""), bench.provider.url("/v1"));

    // Checks one direction only: each answered id must be listed, but further ids are allowed,
    // since a write can reach the disk without its answer getting out. A null member would mean
    // that the body itself is the list.
    auto present = [&](const std::set<std::string>& answered, const std::string& path, const char* member) {
      Json listed = bench.kivo.call("GET", path).body;
      std::set<std::string> have = ids_of(member ? listed[member] : listed);
      for (const auto& id : answered) EXPECT_TRUE(have.contains(id)) << path << " lost " << id;
    };
    present(memories, "/api/memories", "items");
    present(schedules, "/api/schedules", "items");
    present(sessions, "/api/sessions", "sessions");
    // Unlike the model, the last answered note must be found even if a later one was stored too.
    // The closing quote in the search keeps note 12 from matching note 120.
    if (skill_answered > 0) {
      std::string skills = bench.kivo.call("GET", "/api/skills").body["installed"].dump();
      EXPECT_NE(skills.find("规则" + std::to_string(skill_answered) + "\""), std::string::npos) << skill_answered;
    }
    // The number stands between two characters in the message, so the text for 1 is not found
    // inside the text for 11.
    for (const auto& [id, message] : answered_chats) {
      Json session = bench.kivo.call("GET", "/api/sessions/" + id).body;
      EXPECT_NE(session.dump().find(message), std::string::npos) << id;
    }
    std::string panel = read_or_empty(bench.kivo.project() / "panel.txt");
    EXPECT_TRUE(in_order(panel, "v-", panel_answered, panel_sent))
        << "answered " << panel_answered << ", sent " << panel_sent << ": " << panel;
    // The records carry over, so a write lost once would fail again in each later round; stopping
    // here keeps the output to the first failure.
    if (HasFailure()) break;
  }
  std::cout << "[ figures  ] " << rounds << " kills, " << writes << " writes answered with success, " << temp_leftovers
            << " temporary files left in the data folder, " << project_leftovers << " in the project\n";
}

// A full data folder: the write is refused with the system's message in Chinese, what was there stays
// whole, and the program goes on serving (and writes again once there is room).
TEST(StoreFaults, AFullDataFolderRefusesTheWriteKeepsTheEarlierFileAndServesOn) {
  std::string reason;
  if (!private_mounts(reason)) GTEST_SKIP() << "no private mount namespace here: " << reason;
  Bench bench("kivo-full");
  // Mounted before the program's first start, so that all its files land on the small file system
  // and filling it touches no real disk.
  ASSERT_EQ(::mount("tmpfs", bench.kivo.appdata().c_str(), "tmpfs", 0, "size=2m"), 0)
      << "cannot mount a small tmpfs: " << std::strerror(errno);
  ASSERT_TRUE(bench.start_signed_in()) << bench.kivo.log();
  Answer first = bench.kivo.call("POST", "/api/memories", {{"title", "第一条"}, {"content", "写满之前"}});
  ASSERT_EQ(first.status, 201) << first.text;
  const auto memories = bench.kivo.account_folder() / "memories.json";
  // Taken once the first memory is saved and compared byte for byte after the refusals.
  const std::string before = read_or_empty(memories);
  const auto settings = bench.kivo.account_folder() / "settings.json";
  const std::string settings_before = read_or_empty(settings);

  // Fill what is left, to the last byte.
  const auto filler = bench.kivo.appdata() / "filler";
  {
    // The inner block closes the file before the requests begin. The loop ends only when a write
    // fails and the stream turns false, so it depends on the 2 MB limit of the mount.
    std::ofstream out(filler, std::ios::binary);
    std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }
  struct Case {
    const char* method;
    const char* path;
    Json body;
  };
  // One request for each of three kinds of store file; the null body stands for a session created
  // without any fields.
  std::vector<Case> cases = {
      {"POST", "/api/memories", {{"title", "第二条"}, {"content", std::string(6000, 'm')}}},
      {"POST", "/api/settings", {{"model", "full-disk-model"}}},
      {"POST", "/api/sessions", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Answer refused = bench.kivo.call(c.method, c.path, c.body);
    EXPECT_EQ(refused.status, 400) << refused.text;
    EXPECT_NE(refused.body.value("error", "").find("磁盘空间不足"), std::string::npos) << refused.text;
  }
  EXPECT_EQ(read_or_empty(memories), before);
  std::vector<std::string> leftovers;
  EXPECT_EQ(unparsable_json_files(bench.kivo.appdata(), &leftovers), std::vector<std::string>{});
  EXPECT_EQ(leftovers, std::vector<std::string>{});
  Json listed = bench.kivo.call("GET", "/api/memories").body;
  // The refused memory must be missing from the running program's list as well as from the file.
  ASSERT_EQ(listed["items"].size(), 1u) << listed.dump();
  // A settings change is in effect for the launch even when its save fails; the file keeps the last saved.
  EXPECT_EQ(read_or_empty(settings), settings_before);

  // The room comes back without a restart, so the same process has to recover from the failed
  // writes.
  std::filesystem::remove(filler);
  EXPECT_EQ(bench.kivo.call("POST", "/api/memories", {{"title", "第二条"}, {"content", "有空间了"}}).status, 201);
  EXPECT_EQ(bench.kivo.call("GET", "/api/memories").body["items"].size(), 2u);
  // The program is stopped first because a file system with files still in use cannot be
  // unmounted.
  bench.kivo.stop();
  ::umount(bench.kivo.appdata().c_str());
}

// A data folder that cannot be written: the program starts, reads what is there, refuses writes with the
// system's message and keeps serving.
TEST(StoreFaults, AReadOnlyDataFolderStartsReadsAndRefusesWrites) {
  std::string reason;
  if (!private_mounts(reason)) GTEST_SKIP() << "no private mount namespace here: " << reason;
  Bench bench("kivo-readonly");
  ASSERT_TRUE(bench.start_signed_in()) << bench.kivo.log();
  ASSERT_EQ(bench.kivo.call("POST", "/api/memories", {{"title", "只读之前"}, {"content", "c"}}).status, 201);
  // The memory is saved and the program ended while the folder is still writable; the next start
  // is the first to meet it read-only.
  ASSERT_EQ(bench.kivo.stop(), 0);
  // Keeps the text alive for data, which is used up to the unmount at the end.
  const std::string folder = bench.kivo.appdata().string();
  const char* data = folder.c_str();
  // Binding the folder onto itself makes it a mount point of its own, which the next call can then
  // change without touching its surroundings.
  ASSERT_EQ(::mount(data, data, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // A bind mount takes the read-only flag only in a second call, a remount. With MS_BIND it
  // applies to this mount alone, so the rest of the file system stays writable.
  ASSERT_EQ(::mount(nullptr, data, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << std::strerror(errno);

  // There is no second sign-in: the memory listed next shows that the account was picked up again
  // from the read-only folder.
  ASSERT_TRUE(bench.kivo.start()) << bench.kivo.log();
  Json listed = bench.kivo.call("GET", "/api/memories").body;
  ASSERT_EQ(listed["items"].size(), 1u) << listed.dump();
  for (const char* path : {"/api/memories", "/api/settings"}) {
    SCOPED_TRACE(path);
    // One body carries the fields of both requests, so the same call serves either path.
    Answer refused = bench.kivo.call("POST", path, {{"title", "t"}, {"content", "c"}, {"model", "m"}});
    EXPECT_EQ(refused.status, 400) << refused.text;
    EXPECT_NE(refused.body.value("error", "").find("文件系统是只读的"), std::string::npos) << refused.text;
  }
  EXPECT_EQ(bench.kivo.call("GET", "/api/status").status, 200);
  bench.kivo.stop();
  ::umount(data);
}

// Broken store files at start-up: each is reported (log and the diagnostics the user can send), the
// rest is kept, and a broken file is moved aside, never silently replaced by the next write.
TEST(StoreFaults, BrokenStoreFilesAreReportedKeptAsideAndTheRestServed) {
  Bench bench("kivo-broken");
  ASSERT_TRUE(bench.start_signed_in()) << bench.kivo.log();
  auto& kivo = bench.kivo;
  ASSERT_EQ(kivo.call("POST", "/api/skills/install",
                      {{"id", "scheduled-tasks"}, {"granted_permissions", Json::array({"schedule.run"})}})
                .status,
            201);
  ASSERT_EQ(kivo.call("POST", "/api/memories", {{"title", "记忆"}, {"content", "c"}}).status, 201);
  ASSERT_EQ(kivo.call("POST", "/api/schedules", {{"name", "任务"}, {"prompt", "p"}, {"next_run_at", FUTURE}}).status,
            201);
  // Two sessions with a chat each: one file gets broken, the other shows that the damage does not
  // spread.
  std::string kept_session = kivo.call("POST", "/api/sessions").body["id"];
  std::string broken_session = kivo.call("POST", "/api/sessions").body["id"];
  ASSERT_TRUE(kivo.chat(kept_session, "留下的对话").ok);
  ASSERT_TRUE(kivo.chat(broken_session, "坏掉的对话").ok);
  // The files are only damaged after a clean exit, so the running program cannot write over the
  // damage.
  ASSERT_EQ(kivo.stop(), 0);

  const auto folder = kivo.account_folder();
  struct Broken {
    std::filesystem::path path;
    std::string content;
  };
  // Half of a JSON object lacks its closing brace, so it can no longer be parsed.
  auto truncated = [](const std::filesystem::path& path) {
    std::string text = read_or_empty(path);
    return text.substr(0, text.size() / 2);
  };
  // Three kinds of damage: cut in half, empty, and binary. The halves are read while this list is
  // built, before anything is overwritten. The settings bytes need the explicit length of 10,
  // since a plain C string would end at the leading NUL.
  std::vector<Broken> broken = {
      {folder / "memories.json", truncated(folder / "memories.json")},
      {folder / "schedules.json", ""},
      {folder / "sessions" / (broken_session + ".json"), truncated(folder / "sessions" / (broken_session + ".json"))},
      {folder / "settings.json", std::string("\x00\xff{\"model\":", 10)},
  };
  for (const auto& b : broken) kivo::platform::files::atomic_write(b.path, b.content);

  ASSERT_TRUE(kivo.start()) << kivo.log();
  // Reading each file once reports it.
  EXPECT_EQ(kivo.call("GET", "/api/memories").body["items"].size(), 0u);
  // A broken list reads as empty with a normal answer, whereas the broken session below is
  // answered as not found.
  EXPECT_EQ(kivo.call("GET", "/api/schedules").body["items"].size(), 0u);
  EXPECT_EQ(kivo.call("GET", "/api/sessions/" + kept_session).status, 200);
  EXPECT_EQ(kivo.call("GET", "/api/sessions/" + broken_session).status, 404);
  Json sessions = kivo.call("GET", "/api/sessions").body;
  EXPECT_TRUE(ids_of(sessions["sessions"]).contains(kept_session)) << sessions.dump();
  // None of the requests above asks for the settings, so the line about that file must come from
  // the start-up or from serving the others.
  for (const auto& b : broken)
    EXPECT_NE(kivo.log().find("无法读取存储文件 " + b.path.string()), std::string::npos) << b.path;

  // The next writes replace them, each only after a copy of the broken content is kept.
  EXPECT_EQ(kivo.call("POST", "/api/memories", {{"title", "新记忆"}, {"content", "c"}}).status, 201);
  EXPECT_EQ(kivo.call("POST", "/api/schedules", {{"name", "新任务"}, {"prompt", "p"}, {"next_run_at", FUTURE}}).status,
            201);
  EXPECT_EQ(kivo.call("POST", "/api/settings", {{"model", "after-repair"}}).status, 200);
  for (const auto& b : broken) {
    // Nothing has written to the broken session since, so no copy of it is expected.
    if (b.path.parent_path().filename() == "sessions") continue;
    SCOPED_TRACE(b.path.filename().string());
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(b.path.parent_path()))
      if (entry.path().filename().string().starts_with(b.path.filename().string() + ".broken-"))
        copies.push_back(entry.path());
    // Exactly one copy: none would mean the content was lost, and the check also guards copies[0].
    ASSERT_EQ(copies.size(), 1u);
    // The copy must match byte for byte, NUL included; for schedules.json, that is an empty copy.
    EXPECT_EQ(read_or_empty(copies[0]), b.content);
    EXPECT_TRUE(kivo::core::try_parse_json(read_or_empty(b.path)).has_value());
  }

  // The diagnostics report the user can send carries the same lines.
  Answer uploaded = kivo.call("POST", "/api/account/diagnostics", Json::object());
  ASSERT_EQ(uploaded.status, 201) << uploaded.text;
  std::string report;
  sqlite3* db = nullptr;
  // Reads the account service's own database, read-only because the service is still running.
  ASSERT_EQ(sqlite3_open_v2((bench.root.path() / "accounts.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT report FROM diagnostic_reports", -1, &statement, nullptr), SQLITE_OK);
  // Joins the text of all reports. The column pointer is valid only until the next step, and +=
  // copies it in time.
  while (sqlite3_step(statement) == SQLITE_ROW)
    report += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  // The statement goes first, because SQLite refuses to close a connection that still has one
  // open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  EXPECT_NE(report.find("无法读取存储文件"), std::string::npos) << report;
  EXPECT_NE(report.find("memories.json"), std::string::npos) << report;
}
