// Writers in parallel lose nothing; a writer killed at any moment never leaves a partial file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "storage/file_bytes.hpp"
#include "storage/json_file.hpp"
#include "storage/local_store.hpp"
#include "support/subprocess.hpp"

namespace kivo::storage {
namespace {

using core::Json;
using kivo::testing::TempFolder;

TEST(ConcurrencyTest, ParallelSessionAndSettingsSavesLoseNothing) {
  TempFolder temp;
  LocalStore store(temp.path());
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 25;
  std::vector<Json> records;
  for (int i = 0; i < THREADS; ++i) records.push_back(store.create_session());

  std::vector<std::thread> threads;
  std::atomic<bool> listing_ok{true};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      Json& record = records[t];
      for (int round = 0; round < ROUNDS; ++round) {
        record["history"].push_back(Json{{"role", "user"}, {"content", "第" + std::to_string(round) + "条"}});
        store.save_session(record);
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < ROUNDS; ++round) {
      std::lock_guard hold(store.lock());  // a read-modify-write of the settings
      Json settings = store.load_settings();
      settings["counter"] = round;
      settings["name"] = "设置";
      store.save_settings(settings);
    }
  });
  threads.emplace_back([&] {
    for (int round = 0; round < ROUNDS; ++round) {
      if (store.list_sessions().size() != THREADS) listing_ok = false;
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(listing_ok);
  for (const auto& record : records) {
    auto read = store.get_session(record["id"].get<std::string>());
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["history"].size(), static_cast<size_t>(ROUNDS));
    EXPECT_EQ(*read, record);
  }
  EXPECT_EQ(store.load_settings(), (Json{{"counter", ROUNDS - 1}, {"name", "设置"}}));
}

// The child rewrites a large session and the settings until it is killed, calling `progress` after its
// first complete pair of writes.
void rewrite_loop(const fs::path& root, const std::string& id, const std::function<void()>& progress) {
  LocalStore store(root);
  for (long round = 1;; ++round) {
    Json record = {{"id", id}, {"title", "第" + std::to_string(round) + "轮"}, {"history", Json::array()}};
    for (int i = 0; i < 20; ++i)
      record["history"].push_back(Json{{"role", "user"}, {"content", std::string(10000, 'x')}});
    store.save_session(record);
    store.save_settings(Json{{"round", round}, {"padding", std::string(50000, 'y')}});
    if (round == 1) progress();
  }
}

// The files read back after every kill are whole: the old content or the new, never a part.
void expect_whole_files(LocalStore& store, const fs::path& session_file, const std::string& id, int round,
                        int& rounds_with_progress) {
  auto session = read_json_file(session_file);
  ASSERT_TRUE(session) << "round " << round;
  EXPECT_EQ((*session)["id"], id);
  auto settings = read_json_file(store.settings_path());
  ASSERT_TRUE(settings && settings->contains("round")) << "round " << round;
  if ((*settings)["round"] != 0) ++rounds_with_progress;
  ASSERT_EQ(store.list_sessions().size(), 1u);
}

#ifndef _WIN32
[[noreturn]] void rewrite_forever(const fs::path& root, const std::string& id, int progress) {
  try {
    rewrite_loop(root, id, [progress] {
      char byte = 1;
      if (::write(progress, &byte, 1) != 1) ::_exit(3);
    });
  } catch (...) {
  }
  ::_exit(4);
}

TEST(ConcurrencyTest, KilledWriterNeverLeavesAPartialFile) {
  TempFolder temp;
  LocalStore store(temp.path());
  Json first = store.create_session();
  const std::string id = first["id"];
  store.save_settings(Json{{"round", 0}});
  const fs::path session_file = store.sessions_dir() / (id + ".json");

  std::mt19937 random(7);
  int rounds_with_progress = 0;
  for (int round = 0; round < 200; ++round) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      rewrite_forever(temp.path(), id, pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    // Half of the kills land during the very first write, the others later in the loop.
    if (round % 2 == 1) {
      char byte = 0;
      EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    ::kill(child, SIGKILL);
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    expect_whole_files(store, session_file, id, round, rounds_with_progress);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Every second round waited for a complete write before the kill.
  EXPECT_GE(rounds_with_progress, 100);
}
#else
// Windows has no fork: the writer is this program again, running only the hidden case below, and it is
// ended with TerminateProcess. Fewer rounds: a process start costs far more there.
constexpr const char* kWritten = "kivo-writer: first pair written";

TEST(ConcurrencyTest, DISABLED_WriterChild) {
  const char* root = std::getenv("KIVO_TEST_WRITER_ROOT");
  const char* id = std::getenv("KIVO_TEST_WRITER_ID");
  if (root == nullptr || id == nullptr) GTEST_SKIP() << "the writer runs as a child of the kill test";
  try {
    rewrite_loop(root, id, [] {
      std::printf("\n%s\n", kWritten);
      std::fflush(stdout);
    });
  } catch (...) {
  }
  std::_Exit(4);
}

TEST(ConcurrencyTest, KilledWriterNeverLeavesAPartialFile) {
  TempFolder temp;
  LocalStore store(temp.path());
  Json first = store.create_session();
  const std::string id = first["id"];
  store.save_settings(Json{{"round", 0}});
  const fs::path session_file = store.sessions_dir() / (id + ".json");
  const std::u8string root = temp.path().u8string();

  std::mt19937 random(7);
  int rounds_with_progress = 0;
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    kivo::testing::Subprocess child(
        {kivo::testing::own_program(), "--gtest_filter=ConcurrencyTest.DISABLED_WriterChild",
         "--gtest_also_run_disabled_tests"},
        {{"KIVO_TEST_WRITER_ROOT", std::string(root.begin(), root.end())}, {"KIVO_TEST_WRITER_ID", id}});
    // Half of the kills land during the very first write, the others later in the loop.
    if (round % 2 == 1) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (child.stdout_text().find(kWritten) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        child.read_stdout_lines(1000, std::chrono::milliseconds(20));
      EXPECT_NE(child.stdout_text().find(kWritten), std::string::npos) << child.stderr_text();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    child.signal(9);
    ASSERT_EQ(child.wait(std::chrono::seconds(10)), 128 + 9) << child.stdout_text() << child.stderr_text();
    expect_whole_files(store, session_file, id, round, rounds_with_progress);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(rounds_with_progress, kRounds / 2);
}
#endif

}  // namespace
}  // namespace kivo::storage
