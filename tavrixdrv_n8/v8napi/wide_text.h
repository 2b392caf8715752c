// The host's characters are 16-bit UTF-16 units; WCHAR_T is wchar_t on Windows and char16_t
// elsewhere. Inside, the add-in keeps every text as std::u16string.
#pragma once

#include <string>
#include <string_view>

#include "v8types.h"

inline const char16_t* AsU16(const WCHAR_T* text) {
    return reinterpret_cast<const char16_t*>(text);
}
inline const WCHAR_T* AsWchar(const char16_t* text) {
    return reinterpret_cast<const WCHAR_T*>(text);
}
// The text up to its terminator; empty for null.
inline std::u16string_view WideView(const WCHAR_T* text) {
    return text ? std::u16string_view(AsU16(text)) : std::u16string_view();
}
