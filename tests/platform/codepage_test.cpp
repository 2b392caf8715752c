#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/unicode.h"

namespace {

// Windows-1251 from 0x80 on, as Windows defines it; 0 marks 0x98, which has no character.
constexpr std::array<char16_t, 128> kWindows1251 = {
    u'Ђ', u'Ѓ', u'‚', u'ѓ', u'„', u'…', u'†', u'‡', u'€', u'‰', u'Љ', u'‹', u'Њ', u'Ќ', u'Ћ', u'Џ',
    u'ђ', u'‘', u'’', u'“', u'”', u'•', u'–', u'—', 0,    u'™', u'љ', u'›', u'њ', u'ќ', u'ћ', u'џ',
    0xA0, u'Ў', u'ў', u'Ј', u'¤', u'Ґ', u'¦', u'§', u'Ё', u'©', u'Є', u'«', u'¬', 0xAD, u'®', u'Ї',
    u'°', u'±', u'І', u'і', u'ґ', u'µ', u'¶', u'·', u'ё', u'№', u'є', u'»', u'ј', u'Ѕ', u'ѕ', u'ї',
    u'А', u'Б', u'В', u'Г', u'Д', u'Е', u'Ж', u'З', u'И', u'Й', u'К', u'Л', u'М', u'Н', u'О', u'П',
    u'Р', u'С', u'Т', u'У', u'Ф', u'Х', u'Ц', u'Ч', u'Ш', u'Щ', u'Ъ', u'Ы', u'Ь', u'Э', u'Ю', u'Я',
    u'а', u'б', u'в', u'г', u'д', u'е', u'ж', u'з', u'и', u'й', u'к', u'л', u'м', u'н', u'о', u'п',
    u'р', u'с', u'т', u'у', u'ф', u'х', u'ц', u'ч', u'ш', u'щ', u'ъ', u'ы', u'ь', u'э', u'ю', u'я',
};

std::string Hex(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (unsigned char b : bytes) {
        snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

}  // namespace

// On Windows this is the system's ANSI code page, which the Russian locale of the test runs
// makes 1251.
TEST(CodePage, IsWindows1251) {
    EXPECT_EQ(Hex(platform::ToAnsi(u"Привет")), Hex("\xCF\xF0\xE8\xE2\xE5\xF2"));
    EXPECT_EQ(platform::FromAnsi("\xCF\xF0\xE8\xE2\xE5\xF2"), u"Привет");
}

TEST(CodePage, EveryCharacterBothWays) {
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const char16_t expected = b < 0x80 ? static_cast<char16_t>(b) : kWindows1251[b - 0x80];
        if (expected == 0) continue;  // 0x98
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        EXPECT_EQ(platform::FromAnsi(byte), std::u16string(1, expected));
        EXPECT_EQ(Hex(platform::ToAnsi(std::u16string(1, expected))), Hex(byte));
    }
    // A whole string at once, NUL included.
    std::string all;
    std::u16string wide;
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) continue;
        all += static_cast<char>(b);
        wide += b < 0x80 ? static_cast<char16_t>(b) : kWindows1251[b - 0x80];
    }
    EXPECT_EQ(platform::FromAnsi(all), wide);
    EXPECT_EQ(platform::ToAnsi(wide), all);
}

TEST(CodePage, UnmappedCharactersBecomeQuestionMarks) {
    const struct {
        std::u16string text;
        std::string ansi;
    } cases[] = {
        {u"", ""},
        {u"é", "?"},  // no look-alike 'e'
        {u"aÄb", "a?b"},
        {u"日本", "??"},
        {u"\uFFFD", "?"},
        {u"x\U0001F600y", "x?y"},  // a surrogate pair is one character
        {u"\U0001F600\U0001F600", "??"},
        {std::u16string(1, char16_t(0xD800)) + u"a", "?a"},  // lone high surrogate
        {u"a" + std::u16string(1, char16_t(0xDC00)), "a?"},  // lone low surrogate
        {u"Весы № 1 — «ТВ»", "\xC2\xE5\xF1\xFB \xB9 1 \x97 \xAB\xD2\xC2\xBB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(platform::ToAnsi(c.text)), Hex(c.ansi)) << platform::ToUtf8(c.text);
    }
}

#ifndef _WIN32
TEST(CodePage, UnassignedByteReadsAsReplacement) {
    EXPECT_EQ(platform::FromAnsi("a\x98z"), u"a\uFFFDz");
    EXPECT_EQ(platform::ToAnsi(platform::FromAnsi("\x98")), "?");
    EXPECT_EQ(platform::ToAnsi(u"\u0098"), "?");
}
#endif

// A long text converts as its characters do one at a time, whatever mix of ASCII, Russian
// letters, their neighbours, other letters and surrogates it holds and wherever they fall; and
// a string given to AssignAnsi is wholly replaced, longer or shorter.
TEST(CodePage, LongTextsConvertAsTheirCharacters) {
    const std::u16string pieces[] = {u"a",
                                     u"Z",
                                     u"\u007F",
                                     u"\u0080",
                                     u"\u040F",
                                     u"А",
                                     u"я",
                                     u"\u0450",
                                     u"Ё",
                                     u"№",
                                     u" ",
                                     u"\u00A0",
                                     u"€",
                                     u"\u4E2D",
                                     u"\U0001F600",
                                     std::u16string(1, char16_t(0xD800)),
                                     std::u16string(1, char16_t(0xDC00))};
    uint32_t seed = 1251;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    std::string into = "something already there, longer than some texts";
    for (int round = 0; round < 4000; ++round) {
        std::u16string text;
        std::string expected;
        const size_t count = next() % 40;
        for (size_t k = 0; k < count; ++k) {
            // Long runs of one kind now and then, so that whole blocks of eight are met.
            const std::u16string& piece =
                next() % 3 == 0 ? pieces[next() % std::size(pieces)] : pieces[next() % 7];
            const size_t repeat = next() % 4 == 0 ? 1 + next() % 12 : 1;
            for (size_t r = 0; r < repeat; ++r) {
                // Surrogates alone are kept from making pairs with their neighbours.
                if (piece.size() == 1 && piece[0] >= 0xD800 && piece[0] <= 0xDFFF) {
                    text += u'.';
                    expected += '.';
                }
                text += piece;
                expected += platform::ToAnsi(piece);
                if (piece.size() == 1 && piece[0] >= 0xD800 && piece[0] <= 0xDFFF) {
                    text += u'.';
                    expected += '.';
                }
            }
        }
        ASSERT_EQ(platform::ToAnsi(text), expected) << platform::ToUtf8(text);
        platform::AssignAnsi(into, text);
        ASSERT_EQ(into, expected);
    }
}
