/*
 * Passes the arguments on as the bytes received, minus the program name; console setup does
 * nothing.
 */
#include "platform/console.hpp"

namespace kivo::platform {

void use_utf8_console() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace kivo::platform
