// The system hands the words over as they were typed, in UTF-8.
#include "command_line.h"

namespace tavrixscale {

std::vector<std::string> CommandLineWords(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace tavrixscale
