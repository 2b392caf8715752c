// Helpers for tests that work with real files, the real registry (under Wine on Windows) and
// real shared libraries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A file under tests/fixtures as this program can open it; `relative` uses '/'.
std::u16string FixturePath(std::u16string_view relative);

// The build's bin directory (where the DLLs and shared objects land), with a final separator.
std::u16string BinDir();

// Makes the registry hold what the .reg file says. POSIX: the file becomes the registry.
// Windows: regedit imports it into the real registry, so fixtures begin by deleting ([-...])
// the keys they set. Fails the test when it cannot be done.
void ApplyRegistryFixture(const std::u16string& regFile);

// As ApplyRegistryFixture, for keys below a volatile key such as HKLM\HARDWARE, under which
// regedit cannot create keys: on Windows each key the file leaves behind is deleted and written
// anew as a volatile key through the registry API.
void ApplyVolatileRegistryFixture(const std::u16string& regFile);

// Leaves no settings of ours: POSIX: no TAVRIX_REGISTRY and an empty XDG_CONFIG_HOME; Windows:
// HKCU\Software\Kelvaro deleted.
void ClearRegistry();

// A fresh directory under the system's temp directory, removed with all it holds at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // With a final separator.
    const std::u16string& path() const { return path_; }

  private:
    std::u16string path_;
};

// Sets (or with nullopt unsets) an environment variable of this process.
void SetEnv(std::u16string_view name, std::optional<std::u16string_view> value);

// The whole file; empty if it is missing.
std::string ReadFileBytes(const std::u16string& path);
bool Exists(const std::u16string& path);
void WriteFileBytes(const std::u16string& path, std::string_view bytes);

// What a program run as a child process did.
struct ProgramOutcome {
    int status = -1;  // its exit status; -1 when it could not be run or did not end in time
    // Line ends as "\n", also where the system writes them as "\r\n".
    std::string out;
    std::string err;                 // also why it could not be run
    std::vector<std::string> lines;  // of `out`, without line ends
};

// Runs `program` with the UTF-8 `args` and waits for it (killed after a few minutes): its
// standard output and error go to fresh files of `dir` (standard error to `errPath` when
// given, such as a terminal), its standard input comes from `inPath` (nothing when empty). The
// arguments reach the program whole, without a shell. A start the system refuses is tried again a
// few times, since a loaded Wine now and then fails one.
ProgramOutcome RunProgram(const std::u16string& program, const std::vector<std::string>& args,
                          const TempDir& dir, const std::u16string& inPath = {},
                          const std::u16string& errPath = {});

// Wine stands in for Windows in our test runs; a few things differ there (its registry
// enumerates values sorted by name, not in the order they were written).
bool RunningUnderWine();

#ifdef _WIN32
// One word of a command line as CommandLineToArgvW and the C runtime split it again: quoted,
// with backslashes doubled where they come before a quote.
std::u16string CommandLineWord(const std::u16string& word);

// Window messages for the tests of message windows, which do not include <windows.h>.
bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Dispatches what is queued for this thread's windows; returns how many messages it did.
int PumpMessages();
bool WindowExists(uintptr_t window);
std::u16string WindowText(uintptr_t window);
// The module (HINSTANCE) a window was made for, and the module that holds an address.
uintptr_t WindowModule(uintptr_t window);
uintptr_t ModuleOfAddress(const void* address);
constexpr uint32_t kSetTextMessage = 0x000C;  // WM_SETTEXT
#endif

}  // namespace testsupport
