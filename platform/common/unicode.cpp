#include "platform/unicode.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

// Decodes well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF). Each
// maximal ill-formed subsequence becomes one U+FFFD, as Unicode recommends.
std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    AssignFromUtf8(out, text);
    return out;
}

namespace {

static_assert(std::endian::native == std::endian::little, "the word-at-a-time paths");

// Eight bytes of ASCII at `p` as eight UTF-16 units at `to`; false (nothing written) when one of
// them is not ASCII.
bool WidenEightAscii(const uint8_t* p, char16_t* to) {
    uint64_t eight = 0;
    std::memcpy(&eight, p, sizeof eight);
    if ((eight & 0x8080808080808080u) != 0) return false;
    for (size_t k = 0; k < sizeof eight; ++k) to[k] = static_cast<char16_t>(p[k]);
    return true;
}

// Four two-byte sequences at `p` (as Cyrillic takes) as four UTF-16 units at `to`, by one
// 64-bit word; false (nothing written) when the eight bytes are not four of them.
bool DecodeFourTwoByte(const uint8_t* p, char16_t* to) {
    uint64_t eight = 0;
    std::memcpy(&eight, p, sizeof eight);
    // Little-endian: each 16-bit lane holds a lead byte low and its continuation byte high.
    constexpr uint64_t kLanes = 0x0001000100010001u;
    const uint64_t leads = eight & (kLanes * 0x00FF);
    const uint64_t continuations = (eight >> 8) & (kLanes * 0x00FF);
    if ((leads & (kLanes * 0xE0)) != kLanes * 0xC0) return false;
    if ((continuations & (kLanes * 0xC0)) != kLanes * 0x80) return false;
    // C0 and C1 would be overlong: each lead's bits 1..4 must not all be zero.
    const uint64_t payload = leads & (kLanes * 0x1E);
    if (((payload - kLanes) & ~payload & (kLanes * 0x8000)) != 0) return false;
    const uint64_t units = ((leads & (kLanes * 0x1F)) << 6) | (continuations & (kLanes * 0x3F));
    std::memcpy(to, &units, sizeof units);
    return true;
}

}  // namespace

void AssignFromUtf8(std::u16string& out, std::string_view text) {
    // Never more UTF-16 units than UTF-8 bytes: written in place, then cut to length.
    out.resize(text.size());
    char16_t* to = out.data();
    const auto* const bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto byte = [&](size_t i) { return bytes[i]; };
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = byte(i);
        // Much of a goods table's text is ASCII, or Cyrillic in two bytes a letter: a run of
        // either is read a word at a time while it lasts, then to its end byte by byte.
        if (lead < 0x80) {
            while (i + 8 <= text.size() && WidenEightAscii(bytes + i, to)) {
                i += 8;
                to += 8;
            }
            while (i < text.size() && byte(i) < 0x80) *to++ = static_cast<char16_t>(byte(i++));
            continue;
        }
        const auto twoByte = [&](size_t at) {
            return byte(at) >= 0xC2 && byte(at) <= 0xDF && at + 1 < text.size() &&
                   (byte(at + 1) & 0xC0) == 0x80;
        };
        if (twoByte(i)) {
            while (i + 8 <= text.size() && DecodeFourTwoByte(bytes + i, to)) {
                i += 8;
                to += 4;
            }
            while (i < text.size() && twoByte(i)) {
                *to++ = static_cast<char16_t>(((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F));
                i += 2;
            }
            continue;
        }
        size_t length = 0;
        char32_t cp = 0;
        uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            *to++ = static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        size_t n = 1;
        for (; n < length && i + n < text.size(); ++n) {
            const uint8_t b = byte(i + n);
            const uint8_t lo = n == 1 ? low : 0x80;
            const uint8_t hi = n == 1 ? high : 0xBF;
            if (b < lo || b > hi) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (n != length) {
            *to++ = static_cast<char16_t>(kReplacement);
        } else if (cp < 0x10000) {
            *to++ = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            *to++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *to++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        i += n;
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

}  // namespace platform
