#include <windows.h>

#include "common/text.h"
#include "platform/codepage.h"

namespace platform {

std::string ToAnsi(std::u16string_view text) {
    std::string out;
    AssignAnsi(out, text);
    return out;
}

void AssignAnsi(std::string& out, std::u16string_view text) {
    out.clear();
    if (text.empty()) return;
    // The system would turn a surrogate pair into two '?'; it is one character, so one '?'.
    const std::u16string units = text::SurrogatesAsQuestionMarks(text);
    const auto* w = reinterpret_cast<const wchar_t*>(units.data());
    const int len = static_cast<int>(units.size());
    // No best fit: a character the code page lacks becomes '?', not a look-alike letter.
    const int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, len, nullptr, 0, "?", nullptr);
    if (n <= 0) {
        out.assign(units.size(), '?');
        return;
    }
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, len, out.data(), n, "?", nullptr);
}

std::u16string FromAnsi(std::string_view text) {
    if (text.empty()) return {};
    const int len = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), len, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), len, reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

}  // namespace platform
