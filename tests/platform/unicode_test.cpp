#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (unsigned char b : bytes) {
        snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

std::u16string Units(std::initializer_list<char16_t> units) {
    return std::u16string(units);
}

}  // namespace

TEST(Unicode, RoundTrip) {
    const struct {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"ASCII text", "ASCII text"},
        {std::u16string(1, u'\0'), std::string(1, '\0')},
        {u"\u007F\u0080", "\x7F\xC2\x80"},
        {u"Привет", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {u"€№", "\xE2\x82\xAC\xE2\x84\x96"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U00010000", "\xF0\x90\x80\x80"},
        {u"a\U0001F600b",
         "a\xF0\x9F\x98\x80"
         "b"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(platform::ToUtf8(c.utf16)), Hex(c.utf8));
        EXPECT_EQ(platform::FromUtf8(c.utf8), c.utf16) << Hex(c.utf8);
    }
}

TEST(Unicode, LoneSurrogatesBecomeReplacement) {
    const struct {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {Units({0xD800}), "\xEF\xBF\xBD"},
        {Units({0xDC00}), "\xEF\xBF\xBD"},
        {Units({u'a', 0xD83D, u'b'}),
         "a\xEF\xBF\xBD"
         "b"},
        {Units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {Units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(platform::ToUtf8(c.utf16)), Hex(c.utf8));
}

TEST(Unicode, InvalidUtf8BecomesReplacement) {
    const std::u16string R = u"\uFFFD";
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\x80", R},  // continuation without a lead
        {"a\xBFz", u"a" + R + u"z"},
        {"\xC0\xAF", R + R},  // overlong '/'
        {"\xC1\xBF", R + R},
        {"\xE0\x80\xAF", R + R + R},          // overlong, three bytes
        {"\xF0\x80\x80\xAF", R + R + R + R},  // overlong, four bytes
        {"\xED\xA0\x80", R + R + R},          // an encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xF5\x80", R + R},
        {"\xFF", R},
        {"\xD0", R},          // cut short at the end
        {"\xD0z", R + u"z"},  // cut short by the next character
        {"\xE2\x82", R},
        {"\xE2\x82z", R + u"z"},
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98\xD0\x9F", R + u"П"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::FromUtf8(c.utf8), c.utf16) << Hex(c.utf8);
}

TEST(Unicode, EveryScalarValueRoundTrips) {
    std::u16string all;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            all += static_cast<char16_t>(cp);
        } else {
            all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    EXPECT_TRUE(platform::FromUtf8(platform::ToUtf8(all)) == all);
}

namespace {

// UTF-8 decoded one byte at a time, each maximal ill-formed subsequence one U+FFFD: what the
// word-at-a-time decoding must give for every text.
std::u16string DecodedByteByByte(std::string_view text) {
    std::u16string out;
    size_t i = 0;
    const auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    while (i < text.size()) {
        const uint8_t lead = at(i);
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        if (lead >= 0xF0 && lead <= 0xF4) length = 4;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        if (length == 0) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        char32_t cp = lead & (0x7F >> length);
        size_t n = 1;
        for (; n < length && i + n < text.size(); ++n) {
            const uint8_t b = at(i + n);
            if (b < (n == 1 ? low : 0x80) || b > (n == 1 ? high : 0xBF)) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        i += n;
        if (n != length) {
            out += u'\uFFFD';
        } else if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

}  // namespace

// Runs of ASCII and of two-byte letters are decoded a word at a time: texts mixing them with
// everything else, at every length and alignment, decode as byte by byte.
TEST(Unicode, WordAtATimeDecodingAgreesWithByteByByte) {
    const std::string pieces[] = {
        "a",
        "Z",
        " ",
        "&",
        "0",
        "\x7F",
        "\xD0\x9F",
        "\xD1\x8F",
        "\xC2\x80",
        "\xDF\xBF",
        "\xC0\xAF",  // overlong
        "\xC1\x80",  // overlong
        "\xD0",      // a lead cut short
        "\x80",
        "\xBF",              // continuations alone
        "\xE2\x82\xAC",      // three bytes
        "\xF0\x9F\x98\x80",  // four bytes
        "\xED\xA0\x80",      // an encoded surrogate
        "\xFF",
    };
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t count = next() % 24;
        for (size_t k = 0; k < count; ++k) {
            // Mostly long runs of one kind, as a goods table's texts have.
            const std::string& piece = pieces[next() % std::size(pieces)];
            const size_t repeat = next() % 3 == 0 ? next() % 12 : 1;
            for (size_t r = 0; r <= repeat; ++r) text += piece;
        }
        ASSERT_EQ(platform::FromUtf8(text), DecodedByteByByte(text)) << Hex(text);
        // Decoding into a string that already holds a longer or a shorter text.
        std::u16string reused(next() % 64, u'x');
        platform::AssignFromUtf8(reused, text);
        ASSERT_EQ(reused, DecodedByteByByte(text)) << Hex(text);
    }
}
