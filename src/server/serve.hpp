#pragma once
#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "core/sync.hpp"

namespace kivo::server {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8765;
  bool open_browser = false;
  std::filesystem::path web_root;  // the page's files; empty: the web folder beside the program
};

// The headless start: builds the application and the scheduler, binds (falling back to a free port),
// prints the address and serves until `stop` is set. Returns the exit code.
int serve(const config::Config& config, const ServeOptions& options, core::Event& stop);

}  // namespace kivo::server
