/*
 * Turns texts into whole numbers, scaled amounts and booleans, and escapes text for XML
 * attributes. Both number readers trim the text, split it into digits before and after the
 * separator, and convert a digit string whose length is checked first. A text that cannot be read
 * comes back as an empty optional, so callers can tell it from a real 0.
 */
#include "strict_values.h"

#include <string>

#include "goods_table.h"

namespace strict {
namespace {

// Any 18-digit number is below the int64_t maximum of about 9.2 * 10^18, so negating it or adding
// 1 when rounding cannot overflow.
constexpr size_t kMaxDigits = 18;

using goods::IsDigit;
using goods::Trimmed;

// The digits before and after the one separator, grouping spaces dropped; false for anything
// else in the text.
bool SplitNumber(std::u16string_view text, std::string& whole, std::string& fraction) {
    bool separator = false;
    for (const char16_t c : text) {
        if (IsDigit(c)) {
            (separator ? fraction : whole) += static_cast<char>(c);
        } else if ((c == u'.' || c == u',') && !separator) {
            // After this a space or a second separator is refused: "1 234,5" splits into "1234"
            // and "5", but "1,234.5" fails.
            separator = true;
        } else if ((c == u' ' || c == u'\u00A0') && !separator) {
            continue;
        } else {
            return false;
        }
    }
    return !whole.empty() || !fraction.empty();
}

std::optional<int64_t> Digits(const std::string& digits) {
    const size_t first = digits.find_first_not_of('0');
    // Also covers an empty string, which Amount passes for ".5" when no decimals are kept.
    if (first == std::string::npos) return 0;
    // Leading zeros do not count towards the limit, which also keeps stoll within range.
    if (digits.size() - first > kMaxDigits) return std::nullopt;
    return std::stoll(digits.substr(first));
}

}  // namespace

std::optional<int64_t> WholeNumber(std::u16string_view text) {
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        // Only one sign is removed here; another one fails in SplitNumber.
        text.remove_prefix(1);
    }
    std::string whole, fraction;
    if (!SplitNumber(text, whole, fraction) || whole.empty()) return std::nullopt;
    if (fraction.find_first_not_of('0') != std::string::npos) return std::nullopt;
    const std::optional<int64_t> value = Digits(whole);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

std::optional<int64_t> Amount(std::u16string_view text, int32_t decimals, int64_t limit) {
    std::string whole, fraction;
    if (!SplitNumber(Trimmed(text), whole, fraction)) return std::nullopt;
    const auto kept = static_cast<size_t>(decimals < 0 ? 0 : decimals);
    std::string scaled = whole + fraction.substr(0, std::min(kept, fraction.size()));
    if (fraction.size() < kept) scaled.append(kept - fraction.size(), '0');
    std::optional<int64_t> value = Digits(scaled);
    if (!value) return std::nullopt;
    if (fraction.size() > kept) {
        // Halves to the even one, judged by every dropped digit.
        const char first = fraction[kept];
        const bool rest = fraction.find_first_not_of('0', kept + 1) != std::string::npos;
        // With 2 decimals, "2.345" stays 234 (even), "2.355" goes from 235 to 236, and "2.3451"
        // becomes 235 because a nonzero digit follows the 5.
        if (first > '5' || (first == '5' && (rest || *value % 2 == 1))) ++*value;
    }
    if (*value > limit) return std::nullopt;
    return value;
}

std::optional<bool> Boolean(std::u16string_view text) {
    text = Trimmed(text);
    std::u16string lower(text);
    for (char16_t& c : lower) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    }
    if (lower == u"true" || lower == u"1") return true;
    if (lower == u"false" || lower == u"0") return false;
    return std::nullopt;
}

std::u16string XmlAttributeText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // One pass over the source, so the "&" of an inserted reference is not escaped again.
    for (const char16_t c : text) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace strict
