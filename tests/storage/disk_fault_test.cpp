// The store on a failing disk: a write that cannot finish (full disk, failed rename) is reported with
// the system's text and the file it was for, the file keeps its previous bytes, and nothing is left
// behind under another name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "storage/file_bytes.hpp"
#include "storage/local_store.hpp"
#include "storage/secret_store.hpp"
#include "support/environment.hpp"
#include "support/fault_env.hpp"
#include "support/temp_folder.hpp"

namespace kivo::storage {
namespace {

using core::Json;
using Call = kivo::testing::FaultEnv::Call;
using kivo::testing::TempFolder;
using testing::read_bytes;

// A path in the messages' form: quoted as Python's repr quotes it (backslashes doubled on Windows).
std::string quoted(const fs::path& path) { return core::text::python_repr(platform::files::utf8_path(path)); }

class DiskFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempFolder key_folder;
    kivo::testing::set_env("KIVO_SECRET_KEY_FILE", key_folder.path() / "master.key");
  }

  // Every file below the store's root with its bytes.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(store_.root())) {
      if (entry.is_regular_file())
        out[entry.path().lexically_relative(store_.root()).string()] = read_bytes(entry.path());
    }
    return out;
  }
  static std::string failure(const std::function<void()>& write) {
    try {
      write();
    } catch (const core::IoError& error) {
      return error.what();
    }
    return "";
  }

  TempFolder temp_;
  kivo::testing::FaultEnv env_;
  LocalStore store_{temp_.path(), env_};
  SecretStore secrets_{store_.root(), env_};
};

struct StoreWrite {
  const char* what;
  std::function<fs::path(LocalStore&, int round)> write;  // returns the file written
};

const StoreWrite WRITES[] = {
    {"settings",
     [](LocalStore& store, int round) {
       store.save_settings(Json{{"model", "m" + std::to_string(round)}});
       return store.settings_path();
     }},
    {"session",
     [](LocalStore& store, int round) {
       Json record = store.create_session();
       record["title"] = "第 " + std::to_string(round) + " 次";
       store.save_session(record);
       return store.sessions_dir() / (record["id"].get<std::string>() + ".json");
     }},
    {"memory",
     [](LocalStore& store, int round) {
       store.save_memory("称呼", "叫我小王 " + std::to_string(round));
       return store.memories_path();
     }},
    {"schedule",
     [](LocalStore& store, int round) {
       store.save_schedule(Json{{"id", "daily"}, {"name", "日报 " + std::to_string(round)}, {"prompt", "p"}});
       return store.schedules_path();
     }},
};

TEST_F(DiskFaultTest, AStoreWriteThatCannotFinishKeepsTheOldFileAndSaysWhy) {
  const struct {
    Call call;
    int error;
    const char* text;
  } faults[] = {
      {Call::Write, ENOSPC, "磁盘空间不足"}, {Call::Rename, EACCES, "权限不足"}, {Call::Sync, EIO, "输入输出错误"}};
  for (const auto& fault : faults) {
    for (const StoreWrite& write : WRITES) {
      SCOPED_TRACE(std::string(write.what) + " / " + fault.text);
      // The session's own file is new in each round; the later write is to the same one.
      fs::path file = write.write(store_, 1);
      const auto before = tree();
      env_.fail(fault.call, fault.error);
      std::string message;
      if (std::string(write.what) == "session") {
        Json record = *store_.get_session(file.stem().string());
        record["title"] = "改过";
        message = failure([&] { store_.save_session(record); });
      } else {
        message = failure([&] { write.write(store_, 2); });
      }
      env_.fail(fault.call, 0);
      EXPECT_EQ(message, "[Errno " + std::to_string(fault.error) + "] " + fault.text + ": " + quoted(file));
      EXPECT_EQ(tree(), before);
    }
  }
}

TEST_F(DiskFaultTest, SecretsOnAFailingDiskKeepTheOldValueAndNoCopyOfIt) {
  secrets_.set("model_api_key", "sk-old");
  const auto before = tree();
  for (auto [call, error] :
       {std::pair{Call::Write, ENOSPC}, std::pair{Call::Rename, EXDEV}, std::pair{Call::RenamePath, EXDEV}}) {
    env_.fail(call, error);
    EXPECT_THROW(secrets_.set("model_api_key", "sk-new"), core::IoError);
    env_.fail(call, 0);
    EXPECT_EQ(secrets_.get("model_api_key"), "sk-old");
    // No secrets.tmp (or any other file) holding the new value stays in the account's folder.
    EXPECT_EQ(tree(), before);
  }
  EXPECT_GT(env_.failed(Call::RenamePath), 0);
}

TEST_F(DiskFaultTest, ADeleteTheSystemRefusesIsReportedAndTheRecordStays) {
  Json record = store_.create_session();
  const fs::path file = store_.sessions_dir() / (record["id"].get<std::string>() + ".json");
  env_.fail(Call::Remove, EACCES);
  EXPECT_EQ(failure([&] { store_.delete_session(record["id"].get<std::string>()); }),
            "[Errno 13] 权限不足: " + quoted(file));
  env_.fail(Call::Remove, 0);
  EXPECT_TRUE(store_.get_session(record["id"].get<std::string>()));
  EXPECT_TRUE(store_.delete_session(record["id"].get<std::string>()));
  EXPECT_FALSE(store_.delete_session(record["id"].get<std::string>()));
}

}  // namespace
}  // namespace kivo::storage
