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
