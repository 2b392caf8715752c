// What the library writes to the debug output while a DebugCapture lives: on Linux the
// standard error that TAVRIX_DEBUG_OUTPUT turns on, on Windows what OutputDebugStringA sends.
#pragma once

#include <memory>
#include <string>

namespace serialtest {

class DebugCapture {
  public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Everything captured so far.
    std::string Text();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serialtest
