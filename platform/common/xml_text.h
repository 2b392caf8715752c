// Preparing an XML text for a parser that must read it as the UTF-16 it already is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::xml {

// XML's blanks: space, tab, CR and LF.
inline bool IsXmlSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// "<?xml", and whether the text opens with an XML declaration: that, then a blank.
inline constexpr std::u16string_view kDeclarationStart = u"<?xml";
inline bool StartsWithDeclaration(std::u16string_view text) {
    return text.starts_with(kDeclarationStart) && text.size() > kDeclarationStart.size() &&
           IsXmlSpace(text[kDeclarationStart.size()]);
}

// The document without a leading byte-order mark and without the encoding pseudo-attribute of
// its XML declaration: the text is UTF-16 whatever the declaration says, and a parser that
// believed the declaration would decode it a second time. Anything that is not a well-formed
// declaration is left as it is, for the parser to judge.
std::u16string WithoutDeclaredEncoding(std::u16string_view document);

// The document without a leading byte-order mark, as WithoutDeclaredEncoding takes it.
std::u16string_view WithoutByteOrderMark(std::u16string_view document);

// What WithoutDeclaredEncoding takes out of a text without a byte-order mark: [from, to),
// replaced by one blank when `blank`. Inside the declaration, so in no element's text.
struct EncodingCut {
    size_t from = 0;
    size_t to = 0;
    bool blank = false;
};
std::optional<EncodingCut> DeclaredEncodingCut(std::u16string_view text);

// Where a comment, CDATA section or processing instruction starts at `at`, the offset just
// after it (the text's end when it is not closed): inside one, "&" is only a character.
// Otherwise `at` itself.
size_t LiteralSectionEnd(std::u16string_view text, size_t at);

// The numeric character reference at `at` ("&#1071;", "&#x42F;"; hex digits in either case, at
// most eight digits): its length through the ";" and the number it names; a length of 0 when
// there is none there.
struct CharacterReference {
    size_t length = 0;
    uint32_t value = 0;
};
CharacterReference NumericReferenceAt(std::u16string_view text, size_t at);

// A character (up to U+10FFFF, no surrogate) appended as UTF-16.
void AppendUtf16(std::u16string& out, char32_t character);

// The XML text with every character reference to a character beyond ASCII ("&#x416;",
// "&#1046;") replaced by the character, outside literal sections. Such characters never need
// escaping, and a serialiser that escapes them (Wine's MSXML does) hides the goods' names.
std::u16string WithNonAsciiReferencesDecoded(std::u16string_view xml);

// Whether elements in the text nest deeper than `levels` (the document's element being at level
// 1), told from the markup alone, before any parser builds a tree of them; a text that is not
// well-formed may be judged either way, for the parser to refuse. Linear in the text.
bool NestsDeeperThan(std::u16string_view text, size_t levels);

// Why a text that nests deeper than kMaxXmlElementDepth is refused.
std::u16string TooDeepReason();

}  // namespace platform::xml
