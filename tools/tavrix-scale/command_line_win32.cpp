// argv holds the words in the ANSI code page, with what does not map lost; the wide command
// line holds them whole.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "command_line.h"
#include "platform/unicode.h"

namespace tavrixscale {

std::vector<std::string> CommandLineWords(int, char**) {
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return words;
    for (int i = 1; i < count; ++i) {
        words.push_back(platform::ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    LocalFree(wide);
    return words;
}

}  // namespace tavrixscale
