#pragma once
// An Env over the system's for fault tests: chosen calls fail with a chosen error (ENOSPC for a full
// disk, EIO, EACCES …), the wall clock can stand still at a fixed time, and the threads started and the
// waits asked for are recorded. Everything else goes to the system as it would.
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"

namespace kivo::testing {

class FaultEnv : public platform::EnvWrapper {
 public:
  // Rename is either form of a rename; RenamePath only the one by paths (not the atomic write's own).
  enum class Call { Write, Sync, Close, Rename, RenamePath, CreateFile, MakeFolder, Remove };

  // From now on `call` fails with `error` (e.g. Call::Write with ENOSPC: the disk is full); 0 heals it.
  void fail(Call call, int error) {
    std::lock_guard hold(mutex_);
    if (error == 0) {
      failures_.erase(call);
    } else {
      failures_[call] = error;
    }
  }
  // How often `call` was made and failed on purpose.
  int failed(Call call) const {
    std::lock_guard hold(mutex_);
    auto it = failed_.find(call);
    return it == failed_.end() ? 0 : it->second;
  }
  // now() answers `time` from now on; the other clocks go on.
  void fix_time(core::SystemTime time) {
    std::lock_guard hold(mutex_);
    fixed_time_ = time;
  }
  std::vector<std::string> thread_names() const {
    std::lock_guard hold(mutex_);
    return thread_names_;
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard hold(mutex_);
    return waits_;
  }

  int write(const platform::FileDescriptor& file, std::string_view bytes) override {
    if (int error = injected(Call::Write)) return error;
    return EnvWrapper::write(file, bytes);
  }
  int sync(const platform::FileDescriptor& file) override {
    if (int error = injected(Call::Sync)) return error;
    return EnvWrapper::sync(file);
  }
  int close(platform::FileDescriptor& file) override {
    if (int error = injected(Call::Close)) {
      file.reset();
      return error;
    }
    return EnvWrapper::close(file);
  }
  int rename_at(const platform::FileDescriptor& folder, const std::string& from, const std::string& to) override {
    if (int error = injected(Call::Rename)) return error;
    return EnvWrapper::rename_at(folder, from, to);
  }
  int rename(const platform::fs::path& from, const platform::fs::path& to) override {
    if (int error = injected(Call::RenamePath)) return error;
    if (int error = injected(Call::Rename)) return error;
    return EnvWrapper::rename(from, to);
  }
  int create_file_at(const platform::FileDescriptor& folder, const std::string& name, unsigned mode,
                     platform::FileDescriptor& out) override {
    if (int error = injected(Call::CreateFile)) return error;
    return EnvWrapper::create_file_at(folder, name, mode, out);
  }
  int make_folder_at(const platform::FileDescriptor& folder, const std::string& name, unsigned mode) override {
    if (int error = injected(Call::MakeFolder)) return error;
    return EnvWrapper::make_folder_at(folder, name, mode);
  }
  int make_folder(const platform::fs::path& path, unsigned mode) override {
    if (int error = injected(Call::MakeFolder)) return error;
    return EnvWrapper::make_folder(path, mode);
  }
  int remove_at(const platform::FileDescriptor& folder, const std::string& name) override {
    if (int error = injected(Call::Remove)) return error;
    return EnvWrapper::remove_at(folder, name);
  }
  int remove(const platform::fs::path& path) override {
    if (int error = injected(Call::Remove)) return error;
    return EnvWrapper::remove(path);
  }

  core::SystemTime now() override {
    {
      std::lock_guard hold(mutex_);
      if (fixed_time_) return *fixed_time_;
    }
    return EnvWrapper::now();
  }
  bool wait_for(const core::Event& event, std::chrono::milliseconds timeout) override {
    {
      std::lock_guard hold(mutex_);
      waits_.push_back(timeout);
    }
    return EnvWrapper::wait_for(event, timeout);
  }
  std::thread start_thread(std::string name, std::function<void()> body) override {
    {
      std::lock_guard hold(mutex_);
      thread_names_.push_back(name);
    }
    return EnvWrapper::start_thread(std::move(name), std::move(body));
  }

 private:
  int injected(Call call) {
    std::lock_guard hold(mutex_);
    auto it = failures_.find(call);
    if (it == failures_.end()) return 0;
    ++failed_[call];
    return it->second;
  }

  mutable std::mutex mutex_;
  std::map<Call, int> failures_;
  std::map<Call, int> failed_;
  std::optional<core::SystemTime> fixed_time_;
  std::vector<std::string> thread_names_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace kivo::testing
