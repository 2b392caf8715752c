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
