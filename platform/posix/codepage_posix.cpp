#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text.h"
#include "platform/codepage.h"

namespace platform {
namespace {

// Windows-1251, bytes 0x80..0xFF. 0x98 has no character; it reads as U+FFFD.
constexpr std::array<char16_t, 128> kUpper = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

char ToByte(char16_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    if (c == 0xFFFD) return '?';
    for (size_t i = 0; i < kUpper.size(); ++i) {
        if (kUpper[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

// How many units from the start of `text` are ASCII or Russian letters, written to `to` as
// their bytes, eight at a time: nearly all a goods table's names hold.
size_t WriteAsciiAndRussian(std::u16string_view text, char* to) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i asciiOut = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
    const __m128i russianOut = _mm_set1_epi16(static_cast<int16_t>(0xFFC0));
    const __m128i russianFirst = _mm_set1_epi16(0x0410);
    // U+0410 is byte C0: U+0350 less.
    const __m128i russianShift = _mm_set1_epi16(0x0350);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= text.size(); i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, asciiOut), zero);
        const __m128i russian =
            _mm_cmpeq_epi16(_mm_and_si128(_mm_sub_epi16(units, russianFirst), russianOut), zero);
        if (_mm_movemask_epi8(_mm_or_si128(ascii, russian)) != 0xFFFF) break;
        const __m128i bytes = _mm_sub_epi16(units, _mm_and_si128(russian, russianShift));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(bytes, bytes));
    }
#endif
    return i;
}

}  // namespace

std::string ToAnsi(std::u16string_view text) {
    std::string out;
    AssignAnsi(out, text);
    return out;
}

void AssignAnsi(std::string& out, std::u16string_view text) {
    // One byte a unit at most: written in place, then cut to length.
    out.resize(text.size());
    const size_t plain = WriteAsciiAndRussian(text, out.data());
    char* to = out.data() + plain;
    for (size_t i = plain; i < text.size(); ++i) {
        // ASCII and the Russian alphabet first: nearly all a goods table holds.
        if (const char16_t c = text[i]; c < 0x80) {
            *to++ = static_cast<char>(c);
        } else if (c >= 0x0410 && c <= 0x044F) {
            *to++ = static_cast<char>(0xC0 + (c - 0x0410));
        } else if (const size_t units = text::SurrogateUnits(text, i); units > 0) {
            // As text::SurrogatesAsQuestionMarks: a pair, or one alone, is one '?'.
            i += units - 1;
            *to++ = '?';
        } else {
            *to++ = ToByte(text[i]);
        }
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

std::u16string FromAnsi(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        out += b < 0x80 ? static_cast<char16_t>(b) : kUpper[b - 0x80];
    }
    return out;
}

}  // namespace platform
