// The XML reader against documents shaped to hurt it: elements nested very deep and elements
// with very many attributes.
#include "platform/xml_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml_text.h"
#include "platform/unicode.h"

namespace {

std::u16string Decimal(size_t n) {
    return platform::FromUtf8(std::to_string(n));
}

std::u16string WithoutBlanks(const std::u16string& text) {
    std::u16string out;
    for (const char16_t c : text) {
        if (c != u' ' && c != u'\r' && c != u'\n' && c != u'\t') out += c;
    }
    return out;
}

// A table whose one Record (at level 2) holds a chain of <a> elements down to `levels` levels.
std::u16string NestedTable(size_t levels) {
    std::u16string document = u"<Table><Record PLU=\"1\">";
    for (size_t level = 3; level <= levels; ++level) document += u"<a>";
    document += u"x";
    for (size_t level = 3; level <= levels; ++level) document += u"</a>";
    return document + u"</Record></Table>";
}

// A table whose one Record has `count` attributes A0, A1, ...; then `extra` if any.
std::u16string WideTable(size_t count, const std::u16string& extra = {}) {
    std::u16string document = u"<Table><Record";
    for (size_t i = 0; i < count; ++i) document += u" A" + Decimal(i) + u"=\"" + Decimal(i) + u"\"";
    return document + extra + u"/></Table>";
}

TEST(XmlDepth, ElementsDownToTheLimitAreReadAndWrittenBack) {
    const std::u16string document = NestedTable(platform::kMaxXmlElementDepth);
    const platform::XmlSelection s = platform::SelectXmlElements(document, u"/Table/Record");
    ASSERT_TRUE(s.parsed) << platform::ToUtf8(s.error);
    ASSERT_EQ(s.elements.size(), 1u);
    // The Record's text is its part of the document, down to the innermost text and back up.
    // Wine's serialiser lays content out in lines of its own, so blanks are not compared.
    const size_t from = document.find(u"<Record");
    const std::u16string expected = document.substr(from, document.rfind(u"</Table>") - from);
    EXPECT_EQ(WithoutBlanks(s.elements[0].Xml()), WithoutBlanks(expected));
}

TEST(XmlDepth, DeeperNestingIsRefusedWithAReason) {
    const size_t depths[] = {platform::kMaxXmlElementDepth + 1, 1000, 100000};
    for (const size_t depth : depths) {
        SCOPED_TRACE(depth);
        const platform::XmlSelection s =
            platform::SelectXmlElements(NestedTable(depth), u"/Table/Record");
        EXPECT_FALSE(s.parsed);
        EXPECT_EQ(s.error, u"elements are nested deeper than 256 levels");
        EXPECT_TRUE(s.elements.empty());
    }
}

// Too deep is the reason whatever else is wrong with the document, told before the rest.
TEST(XmlDepth, TooDeepIsTheReasonBeforeAnyOther) {
    const std::u16string deep = NestedTable(platform::kMaxXmlElementDepth + 1);
    const size_t inner = deep.find(u"x</a>");
    const std::u16string cases[] = {
        deep.substr(0, inner) + u"x</b>" + deep.substr(inner + 5),  // an end tag that is wrong
        deep + u"<Table/>",                                         // two top-level elements
        u"<!DOCTYPE Table>" + deep,                                 // a DTD
        deep.substr(0, inner) + u"&bad;" + deep.substr(inner + 1),  // an undefined entity
        u"<Table><Record A=\"1\" A=\"2\"/>" + deep.substr(7),       // an attribute twice
        deep.substr(0, deep.size() - 8),                            // no end of the Table
    };
    for (const std::u16string& document : cases) {
        const platform::XmlSelection s = platform::SelectXmlElements(document, u"/Table/Record");
        EXPECT_FALSE(s.parsed);
        EXPECT_EQ(platform::ToUtf8(s.error), "elements are nested deeper than 256 levels");
    }
}

TEST(XmlDepth, TheMarkupAloneTellsTheDepth) {
    struct Case {
        std::u16string text;
        size_t levels;
        bool deeper;
    } cases[] = {
        {u"<a/>", 1, false},
        {u"<a/>", 0, true},
        {u"<a><b/></a>", 1, true},
        {u"<a><b/></a>", 2, false},
        {u"<a></a><a></a>", 1, false},
        {u"<a><b></b><b></b></a>", 2, false},
        {u"<a>text</a>", 1, false},
        // Markup that opens nothing.
        {u"<?xml version=\"1.0\"?><!-- <b><c> --><a><![CDATA[<b><c>]]><?pi <b>?></a>", 1, false},
        {u"<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", 1, false},
        // Quoted values hold ">" and "/>" freely.
        {u"<a x=\"/>\" y='>'><b/></a>", 1, true},
        {u"<a x=\"/>\" y='>'><b/></a>", 2, false},
        {u"<a\n/>", 1, false},
        // Not well-formed: whatever the answer, the parser refuses the text.
        {u"<a><b", 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::xml::NestsDeeperThan(c.text, c.levels), c.deeper)
            << platform::ToUtf8(c.text) << " within " << c.levels;
    }
}

TEST(XmlWidth, NamespaceDeclarationsAreNoAttributes) {
    const platform::XmlSelection s = platform::SelectXmlElements(
        u"<Table xmlns=\"urn:t\"><Record xmlns:q=\"urn:q\" PLU=\"1\" q:Name=\"x\"/></Table>",
        u"/*[local-name()='Table']/*[local-name()='Record']");
    ASSERT_TRUE(s.parsed) << platform::ToUtf8(s.error);
    ASSERT_EQ(s.elements.size(), 1u);
    const std::vector<platform::XmlAttribute>& attributes = s.elements[0].attributes;
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].name, u"PLU");
    EXPECT_EQ(attributes[1].name, u"q:Name");
    // A name that only begins like a declaration is an attribute.
    const platform::XmlSelection other =
        platform::SelectXmlElements(u"<Table><Record xmlnsx=\"2\"/></Table>", u"/Table/Record");
    ASSERT_EQ(other.elements.size(), 1u);
    ASSERT_NE(other.elements[0].Attribute(u"xmlnsx"), nullptr);
    EXPECT_EQ(*other.elements[0].Attribute(u"xmlnsx"), u"2");
}

TEST(XmlWidth, ManyAttributesAreReadInOrder) {
    const platform::XmlSelection s =
        platform::SelectXmlElements(WideTable(40000), u"/Table/Record");
    ASSERT_TRUE(s.parsed) << platform::ToUtf8(s.error);
    ASSERT_EQ(s.elements.size(), 1u);
    const platform::XmlElement& record = s.elements[0];
    ASSERT_EQ(record.attributes.size(), 40000u);
    EXPECT_EQ(record.attributes[0].name, u"A0");
    EXPECT_EQ(record.attributes[39999].name, u"A39999");
    ASSERT_NE(record.Attribute(u"A20000"), nullptr);
    EXPECT_EQ(*record.Attribute(u"A20000"), u"20000");
}

TEST(XmlWidth, AnAttributeTwiceAmongFewIsRefused) {
    // Each count up to beyond where few become many, the twin at each place.
    for (size_t count = 2; count <= 18; ++count) {
        for (size_t twin = 1; twin < count; ++twin) {
            std::u16string attributes;
            for (size_t k = 0; k < count; ++k) {
                const size_t name = k == twin ? 0 : k;
                attributes += u" N" + platform::FromUtf8(std::to_string(name)) + u"=\"v\"";
            }
            SCOPED_TRACE(platform::ToUtf8(attributes));
            const platform::XmlSelection twice = platform::SelectXmlElements(
                u"<Table><Record" + attributes + u"/></Table>", u"/Table/Record");
            EXPECT_FALSE(twice.parsed);
        }
        // Names alike but for one letter, or their length, are distinct.
        std::u16string distinct;
        for (size_t k = 0; k < count; ++k) {
            distinct += u" N" + std::u16string(k, u'x') + u"=\"v\"";
        }
        const platform::XmlSelection s = platform::SelectXmlElements(
            u"<Table><Record" + distinct + u"/></Table>", u"/Table/Record");
        EXPECT_TRUE(s.parsed) << platform::ToUtf8(s.error);
    }
}

TEST(XmlWidth, AnAttributeTwiceAmongManyIsRefused) {
    // Twins far apart and side by side, and names that differ only at their end.
    const std::u16string extras[] = {u" A0=\"again\"", u" A39999=\"again\"", u" A19999=\"\""};
    for (const std::u16string& extra : extras) {
        SCOPED_TRACE(platform::ToUtf8(extra));
        const platform::XmlSelection s =
            platform::SelectXmlElements(WideTable(40000, extra), u"/Table/Record");
        EXPECT_FALSE(s.parsed);
        EXPECT_FALSE(s.error.empty());
    }
    const platform::XmlSelection distinct =
        platform::SelectXmlElements(WideTable(40000, u" A=\"1\" A00=\"2\""), u"/Table/Record");
    EXPECT_TRUE(distinct.parsed) << platform::ToUtf8(distinct.error);
}

}  // namespace

// The elements made one at a time are those made all at once, for documents the reader takes
// and documents it refuses, with and without a declared encoding cut out of the text.
TEST(XmlLazySelection, GivesWhatTheWholeSelectionGives) {
    const std::u16string lone = std::u16string(u"<Table><Record A=\"x") + char16_t(0xD800) + u"y" +
                                char16_t(0xDC01) + u"\" B=\"\U0001F600\"/></Table>";
    const std::u16string cases[] = {
        u"<Table><Record PLU=\"1\" Name=\"Сыр &amp; хлеб\"/><Record PLU=\"2\"><x>t</x></Record>"
        u"</Table>",
        u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-8\"?><Table><Record A=\"&#x416;\"/></Table>",
        u"<?xml version='1.0' encoding='cp1251'standalone='no'?><Table><Record/></Table>",
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Table><Record A=\"&nbsp;\"/></Table>",
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Table><Record A=\"Сыр\"><b></Record></Table>",
        u"<Table><Record A=\"1\" A=\"2\"/></Table>",
        u"<Table/><Table/>",
        u"<!-- &bad; --><Table><Record A=\"<![CDATA[\"/></Table>",
        lone,
        NestedTable(platform::kMaxXmlElementDepth + 1),
    };
    for (const std::u16string& document : cases) {
        SCOPED_TRACE(platform::ToUtf8(document.substr(0, 80)));
        const platform::XmlSelection all = platform::SelectXmlElements(document, u"/Table/Record");
        const platform::XmlLazySelection lazy =
            platform::SelectXmlElementsLazily(document, u"/Table/Record");
        EXPECT_EQ(lazy.parsed, all.parsed);
        EXPECT_EQ(platform::ToUtf8(lazy.error), platform::ToUtf8(all.error));
        ASSERT_EQ(lazy.elements.size(), all.elements.size());
        for (size_t i = 0; i < all.elements.size(); ++i) {
            const platform::XmlElement element = lazy.elements[i];
            ASSERT_EQ(element.attributes.size(), all.elements[i].attributes.size());
            for (size_t a = 0; a < element.attributes.size(); ++a) {
                EXPECT_EQ(element.attributes[a].name, all.elements[i].attributes[a].name);
                EXPECT_EQ(element.attributes[a].value, all.elements[i].attributes[a].value);
            }
            EXPECT_EQ(element.Xml(), all.elements[i].Xml());
        }
    }
}

// Elements read one after the other into one XmlElement are those made anew each time: none
// keeps an attribute of the one before.
TEST(XmlLazySelection, ReadingIntoOneElementGivesEachElementAsItIs) {
    const std::u16string document =
        u"<Table><Record PLU=\"1\" Name=\"Сыр Российский\" Description=\"Состав: молоко\"/>"
        u"<Record xmlns:p=\"urn:x\" PLU=\"2\"/><Record/><Record B=\"&amp;\" A=\"\U0001F600\"/>"
        u"<Record PLU=\"3\" Name=\"x\" Description=\"\"/></Table>";
    const platform::XmlLazySelection lazy =
        platform::SelectXmlElementsLazily(document, u"/Table/Record");
    ASSERT_TRUE(lazy.parsed) << platform::ToUtf8(lazy.error);
    ASSERT_EQ(lazy.elements.size(), 5u);
    platform::XmlElement reused;
    for (size_t i = 0; i < lazy.elements.size(); ++i) {
        SCOPED_TRACE(i);
        lazy.elements.Read(i, reused);
        const platform::XmlElement made = lazy.elements[i];
        ASSERT_EQ(reused.attributes.size(), made.attributes.size());
        for (size_t a = 0; a < made.attributes.size(); ++a) {
            EXPECT_EQ(reused.attributes[a].name, made.attributes[a].name);
            EXPECT_EQ(reused.attributes[a].value, made.attributes[a].value);
        }
        EXPECT_EQ(reused.Xml(), made.Xml());
    }
    lazy.elements.Read(0, reused);
    ASSERT_NE(reused.Attribute(u"Name"), nullptr);
    EXPECT_EQ(*reused.Attribute(u"Name"), u"Сыр Российский");
    EXPECT_EQ(reused.attributes.size(), 3u);
}
