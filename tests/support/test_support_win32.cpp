/*
 * Runs programs, loads registry fixtures and handles windows for tests on Windows. A fixture gets
 * into the registry either through regedit, which imports the file, or by parsing the file here
 * and writing volatile keys. Setup that cannot go on throws, such as a regedit that does not
 * start; a single key or value that fails is noted as a test failure and the work continues.
 * SpawnAndWait does neither and reports through its SpawnResult.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <stdexcept>

#include "common/reg_file.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "test_support_os.h"

namespace testsupport {
namespace {

// wchar_t has 16 bits on Windows, as char16_t has, so only the type changes. The pointer belongs
// to s and is good only while s lives unchanged.
const wchar_t* W(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

// Null and INVALID_HANDLE_VALUE both count as no handle, because CreateFileW reports failure with
// the second and other calls with the first. Copying is off so that a handle is closed once.
class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// out() gives RegCreateKeyExW the place to store the key; if that call fails, h_ stays null and
// nothing is closed. out() does not close a key already held, so use one object for one open.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

std::u16string WindowsDirectory() {
    wchar_t buf[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
    return std::u16string(reinterpret_cast<const char16_t*>(buf), n);
}

// The regedit that writes the registry view the platform reads, the 32-bit one: on 64-bit
// Windows the 32-bit regedit of the WOW64 system folder; elsewhere the only one.
std::u16string RegeditOfThe32BitView() {
    wchar_t buf[MAX_PATH] = {};
    const UINT n = GetSystemWow64DirectoryW(buf, MAX_PATH);
    // Zero means there is no WOW64 folder, and MAX_PATH or more means the path did not fit; both
    // fall back to the Windows directory.
    if (n > 0 && n < MAX_PATH) {
        return std::u16string(reinterpret_cast<const char16_t*>(buf), n) + u"\\regedit.exe";
    }
    return WindowsDirectory() + u"\\regedit.exe";
}

// The TRUE in the security attributes makes the handle inheritable, without which the child could
// not use it. Writing empties or creates the file; reading needs one that exists.
HANDLE OpenInherited(const std::u16string& path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(W(path), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Quotes a word so that the usual C runtime splitting gives it back unchanged. Backslashes are
// special there only ahead of a quote, so they are counted and held until the next character is
// known. In a\"b the one backslash becomes 1 * 2 + 1 = 3, the last of which escapes the quote. An
// empty word becomes a pair of quotes and so still counts as an argument.
std::u16string CommandLineWord(const std::u16string& word) {
    std::u16string quoted = u"\"";
    size_t backslashes = 0;
    for (const char16_t c : word) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, u'\\');
    return quoted + u"\"";
}

SpawnResult SpawnAndWait(const std::u16string& program, const std::vector<std::string>& args,
                         const std::u16string& inPath, const std::u16string& outPath,
                         const std::u16string& errPath, std::chrono::milliseconds limit) {
    SpawnResult result;
    // The program's name comes first because the child takes the first word as argv[0].
    std::u16string commandLine = CommandLineWord(program);
    for (const std::string& a : args) commandLine += u' ' + CommandLineWord(platform::FromUtf8(a));
    const Handle in(OpenInherited(inPath.empty() ? u"NUL" : inPath, false));
    const Handle out(OpenInherited(outPath, true));
    const Handle err(OpenInherited(errPath, true));
    for (const HANDLE h : {in.get(), out.get(), err.get()}) {
        if (h == INVALID_HANDLE_VALUE) {
            result.failure = "cannot open its files: error " + std::to_string(GetLastError());
            return result;
        }
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.get();
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it needs a buffer that can be changed.
    // Handle inheritance must be on for the three standard handles to reach the child.
    if (!CreateProcessW(W(program), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr,
                        nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        result.failure = "error " + std::to_string(GetLastError());
        return result;
    }
    result.started = true;
    // Owned from here on, so each return below closes both handles.
    const Handle process(pi.hProcess), thread(pi.hThread);
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        // TerminateProcess returns before the process is gone; this waits up to ten seconds for
        // the actual end.
        WaitForSingleObject(process.get(), 10000);
        result.failure = "did not end in time, killed";
        return result;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        result.failure = "no exit code: error " + std::to_string(GetLastError());
        return result;
    }
    result.status = static_cast<int>(code);
    return result;
}

void ApplyRegistryFixture(const std::u16string& regFile) {
    const std::u16string exe = RegeditOfThe32BitView();
    // /S makes regedit import without asking or showing a result box, which nobody would be there
    // to close.
    std::u16string commandLine = u"\"" + exe + u"\" /S \"" + regFile + u"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(W(exe), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr,
                        FALSE, 0, nullptr, nullptr, &si, &pi)) {
        throw std::runtime_error("cannot run regedit: error " + std::to_string(GetLastError()));
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        throw std::runtime_error("regedit did not finish importing " + platform::ToUtf8(regFile));
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // A bad exit code is noted and the test goes on, unlike the failures above, which throw.
    if (code != 0) ADD_FAILURE() << "regedit /S " << platform::ToUtf8(regFile) << " gave " << code;
}

// Rebuilds each key the file lists: delete the old tree, create the key as volatile, write its
// values. The delete comes first because RegCreateKeyExW opens an existing key as it is and
// ignores the volatile option. Deleting takes subkeys along, so a parent has to be listed ahead of
// its subkeys.
void ApplyVolatileRegistryFixture(const std::u16string& regFile) {
    const std::string bytes = ReadFileBytes(regFile);
    if (bytes.empty()) throw std::runtime_error("no fixture " + platform::ToUtf8(regFile));
    const auto doc = platform::regfile::Document::Parse(bytes);
    for (const auto& k : doc.Keys()) {
        const HKEY base =
            k.root == platform::RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const LONG del = RegDeleteTreeW(base, W(k.path));
        if (del != ERROR_SUCCESS && del != ERROR_FILE_NOT_FOUND) {
            ADD_FAILURE() << "cannot delete " << platform::ToUtf8(k.path) << ": " << del;
        }
        Key key;
        const LONG rc = RegCreateKeyExW(base, W(k.path), 0, nullptr, REG_OPTION_VOLATILE,
                                        KEY_WRITE | KEY_WOW64_32KEY, nullptr, key.out(), nullptr);
        if (rc != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot create " << platform::ToUtf8(k.path) << ": " << rc;
            continue;
        }
        for (const auto& v : k.values) {
            LONG set = ERROR_SUCCESS;
            if (v.kind == platform::RegistryValue::Kind::Text) {
                // The size is in bytes and includes the terminating zero: "abc" gives (3 + 1) * 2
                // = 8.
                set = RegSetValueExW(key.get(), W(v.name), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(v.text.c_str()),
                                     static_cast<DWORD>((v.text.size() + 1) * sizeof(char16_t)));
            } else if (v.kind == platform::RegistryValue::Kind::Number) {
                // A DWORD of its own gives the call exactly the four bytes that REG_DWORD needs.
                const DWORD n = v.number;
                set = RegSetValueExW(key.get(), W(v.name), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&n), sizeof n);
            }
            if (set != ERROR_SUCCESS) ADD_FAILURE() << "cannot set a value: " << set;
        }
    }
}

void ClearRegistry() {
    const LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kelvaro");
    // A key that is already gone counts as cleared, so repeated calls are fine.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        ADD_FAILURE() << "cannot delete HKCU\\Software\\Kelvaro: " << rc;
    }
}

// Wine's ntdll exports wine_get_version and the one of Windows does not.
bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void SetEnv(std::u16string_view name, std::optional<std::u16string_view> value) {
    // A string_view need not end in a zero, which the calls below rely on, hence the copies.
    const std::u16string n(name);
    const std::u16string v = value ? std::u16string(*value) : std::u16string();
    // The C runtime keeps its own copy; "NAME=" there removes the variable, so set the
    // process's own view last: that one can hold an empty value.
    _wputenv_s(W(n), W(v));
    SetEnvironmentVariableW(W(n), value ? W(v) : nullptr);
}

// Only queues the message. For a window of the calling thread, it is handled once PumpMessages
// runs; SendWindowMessage instead returns after the window has handled it.
bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return PostMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam) != 0;
}

intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return SendMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam);
}

// Empties the calling thread's queue without waiting for more. Messages posted by the handlers
// during the loop are handled and counted too.
int PumpMessages() {
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++count;
    }
    return count;
}

bool WindowExists(uintptr_t window) {
    return IsWindow(reinterpret_cast<HWND>(window)) != 0;
}

// The buffer's 256 places include the terminator, so a longer text is cut to 255 characters. A
// failure gives the same empty string as a window without text.
std::u16string WindowText(uintptr_t window) {
    wchar_t buf[256] = {};
    const int n = GetWindowTextW(reinterpret_cast<HWND>(window), buf, 256);
    return std::u16string(reinterpret_cast<const char16_t*>(buf), n > 0 ? size_t(n) : 0);
}

uintptr_t WindowModule(uintptr_t window) {
    return static_cast<uintptr_t>(
        GetWindowLongPtrW(reinterpret_cast<HWND>(window), GWLP_HINSTANCE));
}

// The reference count is left alone, so there is nothing to free. An address outside the loaded
// modules gives 0. The result can be compared with WindowModule, since both are a module's base
// address.
uintptr_t ModuleOfAddress(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(address), &module);
    return reinterpret_cast<uintptr_t>(module);
}

}  // namespace testsupport
