// What the test helpers need of the system, one file per platform.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct SpawnResult {
    bool started = false;
    int status = -1;      // the exit status when it ended by itself
    std::string failure;  // why it did not start, or how it ended when not by itself
};

// Starts `program` with `args` and standard input/output/error redirected to the files (no
// input when `inPath` is empty), and waits for it at most `limit`, killing it then.
SpawnResult SpawnAndWait(const std::u16string& program, const std::vector<std::string>& args,
                         const std::u16string& inPath, const std::u16string& outPath,
                         const std::u16string& errPath, std::chrono::milliseconds limit);

}  // namespace testsupport
