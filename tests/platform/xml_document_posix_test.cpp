// The reader where pugixml parses: what it tells of a text its own way, kept when the text is
// handed to it in place; and the flat reader beside it, which must answer as the tree does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/xml_flat_document.h"
#include "common/xml_text.h"
#include "platform/unicode.h"
#include "platform/xml_document.h"
#include "posix/xml_tree_posix.h"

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

namespace {

// Documents near a flat table's shape, each piece drawn at random and now and then spoilt.
class NearlyFlatDocuments {
  public:
    explicit NearlyFlatDocuments(uint32_t seed) : seed_(seed) {}

    std::u16string Next(bool& clean) {
        clean = true;
        std::u16string d;
        if (Chance(10)) d += Pick(clean, {{u"\uFEFF", true}});
        d += Pick(clean,
                  {{u"", true},
                   {u"<?xml version=\"1.0\"?>", true},
                   {u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
                   {u"<?xml version='1.0' encoding=\"windows-1251\" standalone='yes'?>\r\n", true},
                   {u"<?xml?>", false},
                   {u"<?XML version=\"1.0\"?>", false},
                   {u" <?xml version=\"1.0\"?>", false},
                   {u"<?xml version=\"1.0\"><?>", false},
                   {u"<!DOCTYPE Table>", false},
                   {u"<!-- goods -->", false}});
        d += Pick(clean, {{u"", true}, {u"\r\n", true}, {u"\t ", true}});
        const std::u16string root = root_ = Pick(clean, {{u"Table", true},
                                                         {u"Table", true},
                                                         {u"table", true},
                                                         {u"T-1.x", true},
                                                         {u"p:Table", true},
                                                         {u"Таблица", false},
                                                         {u"1Table", false}});
        d += u"<" + root + Attributes(clean, Below(3));
        if (Chance(10)) {
            d += Pick(clean, {{u"/>", true}, {u" />", true}, {u"/ >", false}});
        } else {
            d += u">";
            const size_t records = Below(6);
            for (size_t r = 0; r < records; ++r) {
                d += Separator(clean);
                const std::u16string name = Pick(clean, {{u"Record", true},
                                                         {u"Record", true},
                                                         {u"Record", true},
                                                         {u"Rec", true},
                                                         {u"x:Record", true},
                                                         {u"Запись", false}});
                d += u"<" + name + Attributes(clean, Below(9));
                d += Pick(clean, {{u"/>", true},
                                  {u" />", true},
                                  {u"></" + name + u">", true},
                                  {u"> \r\n\t</" + name + u" >", true},
                                  {u">text</" + name + u">", false},
                                  {u"><a/></" + name + u">", false},
                                  {u"><!--c--></" + name + u">", false},
                                  {u"></" + name + u"x>", false},
                                  {u"></Other>", false},
                                  {u">", false}});
            }
            d += Separator(clean);
            d += Pick(clean, {{u"</" + root + u">", true},
                              {u"</" + root + u"\r\n>", true},
                              {u"</Tablex>", false},
                              {u"", false}});
        }
        d += Pick(clean, {{u"", true},
                          {u"\r\n", true},
                          {u" x", false},
                          {u"<!--c-->", false},
                          {u"<b/>", false},
                          {std::u16string(1, u'\0'), false}});
        if (Chance(8)) {
            clean = false;
            Spoil(d);
        }
        return d;
    }

    // A path for the document made last: mostly its own root's records.
    std::u16string Path() {
        static const char16_t* const kPaths[] = {
            u"/Table/Record", u"/Table/Rec",      u"/table/Record", u"//Record",
            u"/Table",        u"/Table/x:Record", u"/T-1.x/Record", u"/Table/*"};
        if (!Chance(4) && root_.find(u':') == std::u16string::npos)
            return u"/" + root_ + u"/Record";
        return kPaths[Below(std::size(kPaths))];
    }

  private:
    struct Option {
        std::u16string text;
        bool clean;  // whether the flat reader must answer for it
    };

    uint32_t Below(size_t n) {
        seed_ = seed_ * 1103515245u + 12345u;
        return static_cast<uint32_t>((seed_ >> 8) % n);
    }
    bool Chance(size_t oneIn) { return Below(oneIn) == 0; }

    // Mostly one of the choices the flat reader takes; now and then any, so that a document
    // holds one thing it leaves alone about as often as not.
    std::u16string Pick(bool& clean, std::initializer_list<Option> options) {
        const Option* chosen = options.begin() + Below(options.size());
        while (!chosen->clean && !Chance(40)) chosen = options.begin() + Below(options.size());
        clean = clean && chosen->clean;
        return chosen->text;
    }

    std::u16string Separator(bool& clean) {
        return Pick(clean, {{u"", true},
                            {u" ", true},
                            {u"\r\n  ", true},
                            {u"\t", true},
                            {u"text", false},
                            {u"&amp;", false},
                            {u"<!--c-->", false},
                            {u"<?pi x?>", false},
                            {u"<![CDATA[x]]>", false}});
    }

    std::u16string Attributes(bool& clean, size_t count) {
        std::u16string out;
        std::vector<std::u16string> names;
        for (size_t k = 0; k < count; ++k) {
            std::u16string name = Pick(clean, {{u"PLU", true},
                                               {u"Name", true},
                                               {u"Description", true},
                                               {u"a", true},
                                               {u"_b", true},
                                               {u"x:y", true},
                                               {u"a-b.c9", true},
                                               {u"xmlns", true},
                                               {u"xmlns:p", true},
                                               {u"xmlnsx", true},
                                               {u"Имя", false},
                                               {u"1bad", false}});
            // A second attribute of one name spoils the element: now and then only.
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                if (!Chance(20)) continue;
                clean = false;
            }
            names.push_back(name);
            out += Pick(clean, {{u" ", true}, {u"\r\n\t", true}, {u"", false}});
            out += name;
            out += Pick(clean, {{u"=", true}, {u" = ", true}, {u"\n=\t", true}, {u"", false}});
            const bool single = Chance(4);
            const char16_t quote = single ? u'\'' : u'"';
            out += quote;
            const size_t pieces = Below(6);
            for (size_t p = 0; p < pieces; ++p) out += ValuePiece(clean, single);
            out += quote;
        }
        return out;
    }

    std::u16string ValuePiece(bool& clean, bool single) {
        return Pick(clean, {{u"Milk 3.2%", true},
                            {u"Молоко", true},
                            {u"&amp;", true},
                            {u"&lt;&gt;", true},
                            {u"&quot;&apos;", true},
                            {u"&#65;", true},
                            {u"&#x41;&#x4a;&#X41;", false},
                            {u"&#xA9;", true},
                            {u"&#1071;", true},
                            {u"&#x1F600;", true},
                            {u"&#0065;", true},
                            {u"&#13;&#10;&#9;", true},
                            {u"\U0001F600", true},
                            {single ? u"\"" : u"'", true},
                            {u">", true},
                            {u"\u0001", true},
                            {u"&#0;", false},
                            {u"&#xD800;", false},
                            {u"&#1114112;", false},
                            {u"&#99999999999;", false},
                            {u"&nbsp;", false},
                            {u"&", false},
                            {u"&#;", false},
                            {u"<", false},
                            {u"\t", false},
                            {u"\n", false},
                            {u"\r\n", false},
                            {std::u16string(1, u'\0'), false},
                            {std::u16string(1, char16_t(0xD800)) + u"x", false},
                            {std::u16string(1, char16_t(0xDC00)), false}});
    }

    // One character taken out, put in or changed, or the text cut short.
    void Spoil(std::u16string& d) {
        if (d.empty()) return;
        static const char16_t kCharacters[] = u"<>/=\"'& \r\n\t?!-x;#\u0416";
        const size_t at = Below(d.size());
        switch (Below(4)) {
            case 0:
                d.erase(at, 1);
                break;
            case 1:
                d.insert(d.begin() + static_cast<std::ptrdiff_t>(at),
                         kCharacters[Below(std::size(kCharacters) - 1)]);
                break;
            case 2:
                d[at] = kCharacters[Below(std::size(kCharacters) - 1)];
                break;
            default:
                d.resize(at);
        }
    }

    uint32_t seed_;
    std::u16string root_;
};

}  // namespace

// Whatever the flat reader answers, the tree answers alike: the same elements, attributes in
// the same order with the same values, and the same XML text of each; and the documents of a
// table's usual shape are all answered by the flat reader, so it is what the upload runs.
TEST(XmlFlatDocument, AnswersOnlyAsTheTreeDoes) {
    NearlyFlatDocuments documents(2026);
    size_t answered = 0, clean = 0, elements = 0;
    constexpr size_t kDocuments = 30000;
    for (size_t n = 0; n < kDocuments; ++n) {
        bool mustAnswer = false;
        const std::u16string document = documents.Next(mustAnswer);
        const std::u16string path = documents.Path();
        const bool usualPath = path == u"/Table/Record" || path == u"/Table/Rec" ||
                               path == u"/table/Record" || path == u"/T-1.x/Record";
        const std::optional<platform::XmlLazySelection> flat =
            platform::xml::SelectFromFlatDocument(platform::xml::WithoutByteOrderMark(document),
                                                  path, platform::xml::FlatText::kReferred);
        const std::string shown = platform::ToUtf8(document) + " at " + platform::ToUtf8(path);
        if (mustAnswer && usualPath) {
            ++clean;
            ASSERT_TRUE(flat.has_value()) << shown;
        }
        if (!flat) continue;
        ++answered;
        const platform::XmlLazySelection tree = platform::xml::SelectWithTree(document, path);
        ASSERT_TRUE(flat->parsed);
        ASSERT_TRUE(tree.parsed) << platform::ToUtf8(tree.error) << ": " << shown;
        ASSERT_EQ(flat->elements.size(), tree.elements.size()) << shown;
        for (size_t i = 0; i < tree.elements.size(); ++i, ++elements) {
            const platform::XmlElement a = flat->elements[i];
            const platform::XmlElement b = tree.elements[i];
            ASSERT_EQ(a.attributes.size(), b.attributes.size()) << shown;
            for (size_t k = 0; k < b.attributes.size(); ++k) {
                ASSERT_EQ(a.attributes[k].name, b.attributes[k].name) << shown;
                ASSERT_EQ(a.attributes[k].value, b.attributes[k].value) << shown;
            }
            ASSERT_EQ(a.Xml(), b.Xml()) << shown;
        }
    }
    // Not a reader that answers nothing: most documents here are of the usual shape.
    EXPECT_GT(clean, kDocuments / 5);
    EXPECT_GT(answered, clean);
    EXPECT_GT(elements, kDocuments / 10);
}

// A selection made all at once keeps its own copy of the text, so the elements' XML text can be
// written after the caller's text is gone; a lazy one reads the caller's text.
TEST(XmlFlatDocument, ElementsMadeAtOnceOutliveTheText) {
    auto text = std::make_unique<std::u16string>(u"<Table><Record A=\"1 &amp; 2\"/></Table>");
    const platform::XmlSelection all = platform::SelectXmlElements(*text, u"/Table/Record");
    text->assign(text->size(), u'#');
    text.reset();
    ASSERT_TRUE(all.parsed);
    ASSERT_EQ(all.elements.size(), 1u);
    EXPECT_EQ(all.elements[0].Xml(), u"<Record A=\"1 &amp; 2\"/>");
}

// Selections made on several threads at once, and kept alive side by side, each read their own
// text: the room one selection leaves for the next is never shared by two.
TEST(XmlFlatDocument, SelectionsOnManyThreadsKeepTheirOwnElements) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 200; ++round) {
                const int records = 1 + (t * 7 + round) % 40;
                std::u16string table = u"<Table>";
                for (int r = 0; r < records; ++r) {
                    table += u"<Record T=\"" + platform::FromUtf8(std::to_string(t)) + u"\" R=\"" +
                             platform::FromUtf8(std::to_string(r)) + u"\"/>";
                }
                table += u"</Table>";
                const platform::XmlLazySelection a =
                    platform::SelectXmlElementsInPlace(table, u"/Table/Record");
                const platform::XmlLazySelection b =
                    platform::SelectXmlElementsLazily(table, u"/Table/Record");
                for (const platform::XmlLazySelection* s : {&a, &b}) {
                    if (!s->parsed || s->elements.size() != static_cast<size_t>(records)) {
                        ++wrong;
                        continue;
                    }
                    for (int r = 0; r < records; ++r) {
                        const platform::XmlElement e = s->elements[static_cast<size_t>(r)];
                        if (e.attributes.size() != 2 ||
                            e.attributes[0].value != platform::FromUtf8(std::to_string(t)) ||
                            e.attributes[1].value != platform::FromUtf8(std::to_string(r))) {
                            ++wrong;
                        }
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
