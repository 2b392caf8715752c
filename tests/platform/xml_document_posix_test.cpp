// The reader where pugixml parses: what it tells of a text its own way, kept when the text is
// handed to it in place.
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.h"
#include "platform/xml_document.h"

// The offset of an undefined reference is told in the text without its declared encoding, and
// a surrogate without its pair is dropped, as the parser drops it.
TEST(XmlLazySelection, OffsetsAndSurrogatesAsTheParserTellsThem) {
    const std::u16string declared = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::u16string rest = u"<Table><Record A=\"&nbsp;\"/></Table>";
    const platform::XmlLazySelection refused =
        platform::SelectXmlElementsLazily(declared + rest, u"/Table/Record");
    EXPECT_FALSE(refused.parsed);
    const size_t at = std::u16string(u"<?xml version=\"1.0\"?>").size() + rest.find(u'&');
    EXPECT_EQ(platform::ToUtf8(refused.error),
              "reference to an undefined entity at offset " + std::to_string(at));

    const std::u16string lone = std::u16string(u"<Table><Record A=\"x") + char16_t(0xD800) + u"y" +
                                char16_t(0xDC01) + u"z\"/></Table>";
    const platform::XmlLazySelection read =
        platform::SelectXmlElementsLazily(lone, u"/Table/Record");
    ASSERT_TRUE(read.parsed);
    ASSERT_EQ(read.elements.size(), 1u);
    const platform::XmlElement element = read.elements[0];
    ASSERT_NE(element.Attribute(u"A"), nullptr);
    EXPECT_EQ(*element.Attribute(u"A"), u"xyz");
}

// The text is handed to the parser four units at a time where it can be: values mixing ASCII,
// Cyrillic, other letters, pairs and lone surrogates, references and undefined references, at
// every alignment, read back as the parser reads them one unit at a time.
TEST(XmlLazySelection, ValuesAtEveryAlignmentReadAsWritten) {
    struct Piece {
        std::u16string markup;  // in the attribute's value
        std::u16string read;    // what the value then holds
        bool undefined = false;
    };
    const Piece pieces[] = {
        {u"a", u"a"},
        {u"Я", u"Я"},
        {u"ё", u"ё"},
        {u"\u0080", u"\u0080"},
        {u"\u07FF", u"\u07FF"},
        {u"\u0800", u"\u0800"},
        {u"€", u"€"},
        {u"\U0001F600", u"\U0001F600"},
        // Surrogates alone, kept apart so that two never make a pair.
        {char16_t(0xD800) + std::u16string(u"x"), u"x"},
        {u"y" + std::u16string(1, char16_t(0xDC00)), u"y"},
        {u"&amp;", u"&"},
        {u"&#1071;", u"Я"},
        {u"&bogus;", u"", true},
    };
    uint32_t seed = 777;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 3000; ++round) {
        std::u16string markup, read;
        bool undefined = false;
        size_t undefinedAt = 0;
        // The record begins at each offset modulo four.
        const std::u16string head = u"<Table>" + std::u16string(round % 4, u' ') + u"<Record V=\"";
        const size_t count = next() % 20;
        for (size_t k = 0; k < count; ++k) {
            const Piece& piece = pieces[next() % std::size(pieces)];
            const size_t repeat = next() % 4 == 0 ? next() % 9 : 0;
            for (size_t r = 0; r <= repeat; ++r) {
                if (piece.undefined && !undefined) {
                    undefined = true;
                    undefinedAt = head.size() + markup.size();
                }
                markup += piece.markup;
                read += piece.read;
            }
        }
        const platform::XmlLazySelection s =
            platform::SelectXmlElementsLazily(head + markup + u"\"/></Table>", u"/Table/Record");
        if (undefined) {
            ASSERT_FALSE(s.parsed) << platform::ToUtf8(markup);
            EXPECT_EQ(platform::ToUtf8(s.error),
                      "reference to an undefined entity at offset " + std::to_string(undefinedAt));
            continue;
        }
        ASSERT_TRUE(s.parsed) << platform::ToUtf8(s.error) << " " << platform::ToUtf8(markup);
        ASSERT_EQ(s.elements.size(), 1u);
        const platform::XmlElement element = s.elements[0];
        ASSERT_NE(element.Attribute(u"V"), nullptr);
        ASSERT_EQ(*element.Attribute(u"V"), read) << platform::ToUtf8(markup);
    }
}
