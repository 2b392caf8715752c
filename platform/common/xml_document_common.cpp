/*
 * Looks up and writes out selected elements, converts between selections held in memory and lazy
 * ones, and scans raw XML text without building a tree. The scans work on UTF-16 offsets and
 * report "nothing here" by an unchanged position, a zero length or an empty optional. Decoding
 * references and measuring depth both step over comments, CDATA and processing instructions
 * through LiteralSectionEnd, so that nothing inside them counts as markup.
 */
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/xml_selection.h"
#include "common/xml_text.h"
#include "platform/xml_document.h"

namespace platform {

const std::u16string* XmlElement::Attribute(std::u16string_view name) const {
    for (const XmlAttribute& attribute : attributes) {
        // The sizes must match before memcmp, which reads name.size() units from both. The match
        // is exact, case included, and the first attribute of that name wins.
        if (attribute.name.size() == name.size() &&
            std::memcmp(attribute.name.data(), name.data(), name.size() * sizeof(char16_t)) == 0) {
            return &attribute.value;
        }
    }
    return nullptr;
}

std::u16string XmlElement::Xml() const {
    // The element holds no XML itself: its writer produces it from the index, so an element
    // without a writer gives empty text.
    return writer ? writer->ElementXml(index) : std::u16string();
}

namespace xml {
namespace {

// Owns elements already read and serves them through the lazy interface. Read assigns a whole
// copy, so the same index can be read again.
class HeldElementSource final : public XmlElementSource {
  public:
    explicit HeldElementSource(std::vector<XmlElement> elements) : elements_(std::move(elements)) {}
    size_t Count() const override { return elements_.size(); }
    void Read(size_t index, XmlElement& element) const override { element = elements_[index]; }

  private:
    std::vector<XmlElement> elements_;
};

}  // namespace

// Reads the lazy selection through to its end, in order; the parsed flag and the error go along,
// so a failed selection still shows as failed.
XmlSelection AllElements(const XmlLazySelection& selection) {
    XmlSelection all;
    all.parsed = selection.parsed;
    all.error = selection.error;
    all.elements.reserve(selection.elements.size());
    for (size_t i = 0; i < selection.elements.size(); ++i) {
        all.elements.push_back(selection.elements[i]);
    }
    return all;
}

XmlLazySelection HeldElements(XmlSelection selection) {
    XmlLazySelection held;
    held.parsed = selection.parsed;
    held.error = std::move(selection.error);
    held.elements =
        XmlElementList(std::make_shared<HeldElementSource>(std::move(selection.elements)));
    return held;
}

// The result is a view into the caller's text and lives no longer than it. At most one mark is
// dropped.
std::u16string_view WithoutByteOrderMark(std::u16string_view document) {
    if (!document.empty() && document.front() == u'\uFEFF') document.remove_prefix(1);
    return document;
}

std::u16string WithoutDeclaredEncoding(std::u16string_view document) {
    const std::u16string_view text = WithoutByteOrderMark(document);
    // The offsets of the cut count from the text after the mark, so the pieces below are taken
    // from that same view.
    const std::optional<EncodingCut> cut = DeclaredEncodingCut(text);
    if (!cut) return std::u16string(text);
    std::u16string out(text.substr(0, cut->from));
    if (cut->blank) out += u' ';
    out.append(text.substr(cut->to));
    return out;
}

// For <?xml version="1.0" encoding="utf-8"?> the name is found at 20 and the closing quote at 35,
// giving a cut from 19 up to 36 with no blank kept, as "?>" follows at once.
std::optional<EncodingCut> DeclaredEncodingCut(std::u16string_view text) {
    if (!StartsWithDeclaration(text)) return std::nullopt;
    const size_t end = text.find(u"?>");
    if (end == std::u16string::npos) return std::nullopt;
    // The pseudo-attribute, with the blanks before it: S "encoding" S? "=" S? quoted-name.
    size_t at = kDeclarationStart.size();
    while (at < end) {
        const size_t name = text.find(u"encoding", at);
        if (name == std::u16string::npos || name >= end) return std::nullopt;
        at = name + 8;
        // Without a blank before it the match is the tail of something longer, so the search goes
        // on behind it.
        if (!IsXmlSpace(text[name - 1])) continue;
        size_t i = at;
        while (i < end && IsXmlSpace(text[i])) ++i;
        if (i >= end || text[i] != u'=') return std::nullopt;
        ++i;
        while (i < end && IsXmlSpace(text[i])) ++i;
        if (i >= end || (text[i] != u'"' && text[i] != u'\'')) return std::nullopt;
        // Only the kind of quote that opened the value closes it, and it must do so before the
        // declaration ends.
        const size_t close = text.find(text[i], i + 1);
        if (close == std::u16string::npos || close >= end) return std::nullopt;
        size_t from = name;
        while (from > kDeclarationStart.size() && IsXmlSpace(text[from - 1])) --from;
        // One blank stays where one is needed before what follows.
        const bool needsBlank = close + 1 < end && !IsXmlSpace(text[close + 1]);
        return EncodingCut{from, close + 1, needsBlank};
    }
    return std::nullopt;
}

// Returns `at` itself when no section starts there, which callers test by comparing the two. A
// DOCTYPE passes the quick check but matches none of the three openings, so it also gives `at`.
size_t LiteralSectionEnd(std::u16string_view text, size_t at) {
    // Every section starts "<!" or "<?": most places are none, and told so at once.
    if (at + 1 >= text.size() || text[at] != u'<' ||
        (text[at + 1] != u'!' && text[at + 1] != u'?')) {
        return at;
    }
    struct Section {
        std::u16string_view open, close;
    };
    for (const Section& s :
         {Section{u"<!--", u"-->"}, Section{u"<![CDATA[", u"]]>"}, Section{u"<?", u"?>"}}) {
        if (text.compare(at, s.open.size(), s.open) != 0) continue;
        // The search starts behind the opening, so its own dashes cannot serve as the close. A
        // section left open runs to the end of the text.
        const size_t close = text.find(s.close, at + s.open.size());
        return close == std::u16string_view::npos ? text.size() : close + s.close.size();
    }
    return at;
}

// Gives the length in units and the value: "&#x41;" is {6, 65}. Whether the value is a usable
// character is left to the caller.
CharacterReference NumericReferenceAt(std::u16string_view text, size_t at) {
    if (text.compare(at, 2, u"&#") != 0) return {};
    size_t j = at + 2;
    const bool hex = j < text.size() && text[j] == u'x';
    if (hex) ++j;
    const size_t digits = j;
    uint32_t value = 0;
    // Eight digits at most keep the value within 32 bits, in hex as in decimal. Leading zeros
    // count too, and a ninth digit fails the test for ";" below.
    while (j < text.size() && j - digits < 8) {
        const char16_t c = text[j];
        uint32_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + digit;
        ++j;
    }
    if (j == digits || j >= text.size() || text[j] != u';') return {};
    return {j + 1 - at, value};
}

// U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its lower ten 0x200 give DE00.
// The range is not checked here.
void AppendUtf16(std::u16string& out, char32_t character) {
    if (character < 0x10000) {
        out += static_cast<char16_t>(character);
    } else {
        out += static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
    }
}

// References below 0x80 stay as written, since "&#60;" decoded would become a "<" that opens
// markup. Surrogate values and those past U+10FFFF stay too, as they stand for no character.
std::u16string WithNonAsciiReferencesDecoded(std::u16string_view xml) {
    std::u16string out;
    out.reserve(xml.size());
    size_t i = 0;
    while (i < xml.size()) {
        if (const size_t end = LiteralSectionEnd(xml, i); end != i) {
            out.append(xml.substr(i, end - i));
            i = end;
            continue;
        }
        if (const CharacterReference reference = NumericReferenceAt(xml, i);
            reference.length > 0 && reference.value >= 0x80 && reference.value <= 0x10FFFF &&
            !(reference.value >= 0xD800 && reference.value <= 0xDFFF)) {
            AppendUtf16(out, reference.value);
            i += reference.length;
            continue;
        }
        out += xml[i];
        ++i;
    }
    return out;
}

bool NestsDeeperThan(std::u16string_view text, size_t levels) {
    size_t open = 0;  // elements started and not yet ended
    size_t i = 0;
    while ((i = text.find(u'<', i)) != std::u16string_view::npos) {
        if (const size_t end = LiteralSectionEnd(text, i); end != i) {
            i = end;
            continue;
        }
        if (text.compare(i, 2, u"</") == 0) {
            // A stray end tag must not take the unsigned count below zero.
            if (open > 0) --open;
            i += 2;
            continue;
        }
        // A declaration such as <!DOCTYPE ...>, maybe with its internal subset in brackets.
        const bool declaration = text.compare(i, 2, u"<!") == 0;
        // The start tag's end: the first ">" outside a quoted attribute value.
        char16_t quote = 0;
        // Inside the internal subset a ">" ends only an inner declaration; the DOCTYPE's own comes
        // once the brackets are closed.
        size_t brackets = 0;
        size_t j = i + 1;
        for (; j < text.size(); ++j) {
            const char16_t c = text[j];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (declaration && c == u'[') {
                ++brackets;
            } else if (declaration && c == u']' && brackets > 0) {
                --brackets;
            } else if (c == u'>' && brackets == 0) {
                break;
            }
        }
        // The text ends inside a tag, so no further element can start.
        if (j == text.size()) return false;
        if (!declaration) {
            // An empty element counts for its own level, though it is not left open: with levels
            // 2, <a><b><c/> is too deep at c.
            if (open + 1 > levels) return true;
            if (text[j - 1] != u'/') ++open;
        }
        i = j + 1;
    }
    return false;
}

std::u16string TooDeepReason() {
    const std::string levels = std::to_string(kMaxXmlElementDepth);
    // Decimal digits are ASCII, so each char widens to the same UTF-16 unit.
    return u"elements are nested deeper than " + std::u16string(levels.begin(), levels.end()) +
           u" levels";
}

}  // namespace xml
}  // namespace platform
