// The program's arguments as UTF-8 words, whatever the system hands them over in.
#pragma once

#include <string>
#include <vector>

namespace tavrixscale {

// The words after the program's name.
std::vector<std::string> CommandLineWords(int argc, char** argv);

}  // namespace tavrixscale
