#include <windows.h>

#include <string>

#include "platform/shared_library.h"

namespace platform {
namespace {

const wchar_t* W(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

// The full path of `path` taken from the current directory. LoadLibraryExW searches for a bare
// name and leaves LOAD_WITH_ALTERED_SEARCH_PATH undefined for relative ones; a full path is
// neither.
std::u16string FullPath(const std::u16string& path) {
    std::u16string out(MAX_PATH, u'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(W(path), static_cast<DWORD>(out.size()),
                                         reinterpret_cast<wchar_t*>(out.data()), nullptr);
        if (n == 0) return {};
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n);
    }
}

}  // namespace

SharedLibrary::SharedLibrary(const std::u16string& path) {
    if (path.empty()) return;
    const std::u16string full = FullPath(path);
    if (full.empty()) return;
    // No "cannot find the DLL" message box for the user of the host program.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = LoadLibraryExW(W(full), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(oldMode);
}

SharedLibrary::~SharedLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::Symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::u16string ZelLibraryFileName() {
    return TAVRIX_ZEL_FILE_NAME;  // the build's name of its scale library
}

std::u16string ModuleDirectory(const void* address) {
    if (!address) return {};  // GetModuleHandleExW would answer with the program's own module
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    std::u16string file(MAX_PATH, u'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, reinterpret_cast<wchar_t*>(file.data()),
                                           static_cast<DWORD>(file.size()));
        if (n == 0) return {};
        if (n < file.size()) {
            file.resize(n);
            break;
        }
        file.resize(file.size() * 2);  // truncated: try again with more room
    }
    const size_t sep = file.find_last_of(u"\\/");
    if (sep == std::u16string::npos) return {};
    file.resize(sep + 1);
    return file;
}

}  // namespace platform
