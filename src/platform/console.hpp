#pragma once
// The program's console and command line in UTF-8, the text the program works in.
#include <string>
#include <vector>

namespace kivo::platform {

// Makes the console show the program's UTF-8 output as such, so Chinese messages print right. On
// Windows the console's output code page is UTF-8 until the program ends (and then what it was); a
// Linux terminal needs nothing.
void use_utf8_console();

// The program's arguments after its own name, in UTF-8. On Windows they are read from the wide command
// line: `argv` holds them in the ANSI code page, which cannot spell every name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace kivo::platform
