// The library log read back: while a LogCapture lives, the library writes its log to a file of
// a temporary directory, and Entries() gives what it wrote.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace zeltest {

// Thread-safety: made and ended by one thread; Entries() may be called while the library logs.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each entry without its time stamp, in order: the text, and a dump with its line end where
    // one was written.
    std::vector<std::string> Entries() const;

  private:
    testsupport::TempDir dir_;
    std::u16string file_;
};

}  // namespace zeltest
