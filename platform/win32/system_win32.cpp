/*
 * Gives the platform layer its Windows answers on environment variables, files, local time, the
 * locale's time separator and process shutdown. The functions stand alone and keep no state
 * between calls; UTF-16 strings pass to the wide API through W.
 */
#include <windows.h>

#include "platform/system.h"

namespace platform {
namespace {

const wchar_t* W(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

// Owns one kernel handle. Both null and INVALID_HANDLE_VALUE count as none, as Windows calls
// differ in which they return on failure.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    // Closes now, so that a failure to close counts.
    bool close() {
        const bool ok = !valid() || CloseHandle(h_);
        // Keeps the destructor from closing the handle a second time.
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

}  // namespace

std::optional<std::u16string> GetEnvironment(std::u16string_view name) {
    const std::u16string n(name);
    std::u16string value(64, u'\0');
    for (;;) {
        // Cleared first, so that an old error code is not taken for this call's when the length is
        // 0.
        SetLastError(ERROR_SUCCESS);
        const DWORD len = GetEnvironmentVariableW(W(n), reinterpret_cast<wchar_t*>(value.data()),
                                                  static_cast<DWORD>(value.size()));
        if (len == 0) {
            // 0 is also the length of a variable that is set to the empty string.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::u16string();
        }
        // 63 characters fit the first buffer. With 64 the call returns 65, the buffer grows to
        // that, and the next round returns 64. Looping also covers a value that grows in between.
        if (len < value.size()) {
            value.resize(len);
            return value;
        }
        value.resize(len);  // len counts the terminating NUL when the buffer was too small
    }
}

// Directories count as well.
bool FileExists(const std::u16string& path) {
    return !path.empty() && GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES;
}

bool AppendToFile(const std::u16string& path, std::string_view bytes) {
    if (path.empty()) return false;
    // With append access alone, each write lands at the end of the file, even when others write to
    // it too.
    Handle file(CreateFileW(W(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so longer data goes out in pieces of at most 1 GiB.
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : DWORD(bytes.size());
        DWORD written = 0;
        // Zero bytes written would loop forever, so it counts as failure. Earlier pieces stay in
        // the file.
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return file.close();
}

char16_t PathSeparator() {
    return u'\\';
}

std::u16string FallbackDataDirectory() {
    return u"C:";
}

LocalTime LocalNow() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    LocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
}

std::u16string TimeSeparator() {
    wchar_t buf[8] = {};
    const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, buf, 8);
    // The count includes the closing NUL: 2 for ":", 1 for an empty separator, 0 on failure.
    if (n <= 1) return u":";
    return std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n - 1));
}

bool ProcessIsEnding() {
    // ntdll's answer, true from the moment ExitProcess has ended the other threads; looked up by
    // name since the import libraries do not carry it.
    using Query = BOOLEAN(WINAPI*)();
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll ? reinterpret_cast<Query>(reinterpret_cast<void*>(
                                   GetProcAddress(ntdll, "RtlDllShutdownInProgress")))
                             : nullptr;
    // Without the ntdll function the answer is false.
    return query != nullptr && query() != FALSE;
}

}  // namespace platform
