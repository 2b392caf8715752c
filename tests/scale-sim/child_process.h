// A program started by a test, with its standard input and output piped to the test; its
// standard error goes to the test's own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

class ChildProcess {
  public:
    ChildProcess();
    // Ends the program if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& args);

    bool WriteLine(const std::string& line);
    void CloseInput();
    // The next line of its output, without the line end; nullopt when none came within `ms`
    // or the output ended.
    std::optional<std::string> ReadLine(uint32_t ms);
    // Its exit status once it ended within `ms`.
    std::optional<int> Wait(uint32_t ms);
    // Asks it to end as a terminal's interrupt or a service manager would (SIGTERM); false
    // where the system has no such request.
    bool Terminate();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace simtest
