/*
 * Handles UTF-16 text unit by unit, by fixed ranges and without a locale: folding keeps the
 * length, while replacing surrogates may shorten the text.
 */
#include "common/text.h"

namespace platform::text {

char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);  // А..Я
    if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);  // Ѐ..Џ, incl. Ё
    return c;
}

std::u16string Folded(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = FoldCase(c);
    return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Folding maps one unit to one unit, so unequal lengths cannot match, and b[i] below stays in
    // range.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

std::u16string SurrogatesAsQuestionMarks(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (const size_t units = SurrogateUnits(s, i); units > 0) {
            // The loop's own ++i adds the last step: a pair moves i by 1 + 1.
            i += units - 1;
            out += u'?';
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace platform::text
