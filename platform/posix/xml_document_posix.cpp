#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml_flat_document.h"
#include "common/xml_selection.h"
#include "common/xml_text.h"
#include "platform/unicode.h"
#include "platform/xml_document.h"
#include "xml_tree_posix.h"

namespace platform {
namespace {

// Comments and processing instructions are kept so that an element's text shows them, as
// MSXML's does; the document type is kept only to be refused, as MSXML refuses DTDs.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

void AppendEscaped(std::string& out, const char* text, bool inAttribute) {
    for (const char* p = text; *p; ++p) {
        switch (*p) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (inAttribute) {
                    out += "&quot;";
                } else {
                    out += '"';
                }
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                if (inAttribute) {
                    out += "&#10;";
                } else {
                    out += '\n';
                }
                break;
            case '\t':
                if (inAttribute) {
                    out += "&#9;";
                } else {
                    out += '\t';
                }
                break;
            default:
                out += *p;
        }
    }
}

// Writes the start of the node as MSXML writes it: no added blanks, "<a/>" for an empty
// element, quotes round every attribute value. True when it opened an element whose content
// and end tag are still to come.
bool WriteNodeStart(const pugi::xml_node& node, std::string& out) {
    switch (node.type()) {
        case pugi::node_element: {
            out += '<';
            out += node.name();
            for (const pugi::xml_attribute& attribute : node.attributes()) {
                out += ' ';
                out += attribute.name();
                out += "=\"";
                AppendEscaped(out, attribute.value(), true);
                out += '"';
            }
            if (!node.first_child()) {
                out += "/>";
                return false;
            }
            out += '>';
            return true;
        }
        case pugi::node_pcdata:
            AppendEscaped(out, node.value(), false);
            return false;
        case pugi::node_cdata:
            out += "<![CDATA[";
            out += node.value();
            out += "]]>";
            return false;
        case pugi::node_comment:
            out += "<!--";
            out += node.value();
            out += "-->";
            return false;
        case pugi::node_pi:
            out += "<?";
            out += node.name();
            if (*node.value()) {
                out += ' ';
                out += node.value();
            }
            out += "?>";
            return false;
        default:
            return false;
    }
}

// The node and all it holds, in document order, by walking the tree rather than recursing: the
// stack must not grow with the document's depth.
void Serialise(const pugi::xml_node& top, std::string& out) {
    pugi::xml_node node = top;
    for (;;) {
        if (WriteNodeStart(node, out)) {
            node = node.first_child();
            continue;
        }
        // The node is written; close the elements that end with it.
        while (node != top && !node.next_sibling()) {
            node = node.parent();
            out += "</";
            out += node.name();
            out += '>';
        }
        if (node == top) return;
        node = node.next_sibling();
    }
}

bool StartsWith(std::u16string_view text, size_t at, std::u16string_view prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

bool IsAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool IsHexDigit(char16_t c) {
    return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The length of the character or predefined entity reference at `at` ("&amp;", "&#38;",
// "&#x26;"), or 0 when it is none. Without a DTD no other entity exists.
size_t ReferenceLength(std::u16string_view text, size_t at) {
    for (const std::u16string_view name : {u"&lt;", u"&gt;", u"&amp;", u"&apos;", u"&quot;"}) {
        if (StartsWith(text, at, name)) return name.size();
    }
    size_t i = at + 1;
    if (i >= text.size() || text[i] != u'#') return 0;
    ++i;
    const bool hex = i < text.size() && text[i] == u'x';
    if (hex) ++i;
    const size_t digits = i;
    while (i < text.size() && (hex ? IsHexDigit(text[i]) : IsAsciiDigit(text[i]))) ++i;
    if (i == digits || i >= text.size() || text[i] != u';') return 0;
    return i + 1 - at;
}

// pugixml keeps a reference to an unknown entity as plain text; XML (and MSXML) refuse it.
// Returns the offset of the first such "&", or npos.
size_t FirstUndefinedReference(std::u16string_view text) {
    size_t i = 0;
    // Only a "<" may start a literal section, and only a "&" a reference.
    for (;;) {
        while (i < text.size() && text[i] != u'<' && text[i] != u'&') ++i;
        if (i >= text.size()) break;
        if (const size_t end = xml::LiteralSectionEnd(text, i); end != i) {
            i = end;
            continue;
        }
        if (text[i] == u'&') {
            const size_t length = ReferenceLength(text, i);
            if (length == 0) return i;
            i += length;
            continue;
        }
        ++i;
    }
    return std::u16string_view::npos;
}

// What one walk over the parsed tree finds that pugixml lets pass. Elements deeper than
// kMaxXmlElementDepth (the document's element at level 1), which a well-formed document's tree
// shows as its markup does (the text is scanned only when pugixml refuses it); and an
// attribute twice in an element, which XML (and MSXML) refuse: each element's names sorted, so
// that twins stand side by side. Without recursion; linear in the nodes and attributes, give or
// take a logarithm. The walk stops at the first element too deep.
struct TreeFaults {
    bool tooDeep = false;
    bool duplicateAttribute = false;
};

// Whether two of the element's attributes have one name: a few compared pair by pair, many
// sorted (in `names`, kept for its room) so that twins stand side by side.
bool HasTwinAttributes(const pugi::xml_node& element, std::vector<std::string_view>& names) {
    constexpr size_t kPairwiseLimit = 16;
    const char* few[kPairwiseLimit];
    size_t count = 0;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        if (count == kPairwiseLimit) {
            names.clear();
            for (pugi::xml_attribute b = element.first_attribute(); b; b = b.next_attribute()) {
                names.emplace_back(b.name());
            }
            std::sort(names.begin(), names.end());
            return std::adjacent_find(names.begin(), names.end()) != names.end();
        }
        const char* name = a.name();
        for (size_t k = 0; k < count; ++k) {
            if (few[k][0] == name[0] && std::strcmp(few[k], name) == 0) return true;
        }
        few[count++] = name;
    }
    return false;
}

TreeFaults FindTreeFaults(const pugi::xml_document& document) {
    TreeFaults faults;
    std::vector<std::string_view> names;  // of one element's attributes
    size_t depth = 1;                     // of `node`
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (depth > kMaxXmlElementDepth) {
                faults.tooDeep = true;
                return faults;
            }
            if (!faults.duplicateAttribute)
                faults.duplicateAttribute = HasTwinAttributes(node, names);
        }
        // Depth first, in document order.
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        while (node != document && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (node == document) break;
        node = node.next_sibling();
    }
    return faults;
}

// "xmlns" and "xmlns:..." declare namespaces; XPath's model (and so MSXML's answer to "@*") has
// them as no attributes.
bool IsNamespaceDeclaration(const char* name) {
    constexpr char kPrefix[] = "xmlns";
    constexpr size_t kLength = sizeof kPrefix - 1;
    return name[0] == 'x' && std::strncmp(name, kPrefix, kLength) == 0 &&
           (name[kLength] == '\0' || name[kLength] == ':');
}

// Whether `text` already holds the UTF-8 `name` (read from the document's previous element,
// which names its attributes alike): then it need not be made again.
bool HoldsName(const std::u16string& text, const char* name) {
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == 0 || c >= 0x80 || text[i] != c) return false;
    }
    return name[i] == '\0';
}

bool IsLoneSurrogate(std::u16string_view text, size_t i) {
    const char16_t c = text[i];
    if (c < 0xD800 || c > 0xDFFF) return false;
    return c > 0xDBFF || i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF;
}

// The most UTF-8 bytes AppendAsPugixmlDecodes writes for `units` UTF-16 units: three a unit
// (a pair's four are two units' worth).
constexpr size_t kMaxUtf8PerUnit = 3;

// The UTF-8 that pugixml itself makes of UTF-16 text: a surrogate without its pair is
// dropped. Made here so that pugixml can parse it in place, without a copy of its own. Writes
// at most kMaxUtf8PerUnit bytes a unit at `to`; returns their end. `ampersand` is set when the
// text holds a "&".
char* WriteAsPugixmlDecodes(char* to, std::u16string_view text, bool& ampersand) {
    static_assert(std::endian::native == std::endian::little, "the word-at-a-time paths");
    constexpr uint64_t kLanes = 0x0001000100010001u;
    const auto anyZeroLane = [](uint64_t x) {
        return ((x - kLanes) & ~x & (kLanes * 0x8000)) != 0;
    };
    bool sawAmpersand = false;
    size_t i = 0;
    const auto fourAt = [&](size_t at) {
        uint64_t four = 0;
        std::memcpy(&four, text.data() + at, sizeof four);
        return four;
    };
    while (i < text.size()) {
        const char16_t c = text[i];
        // Runs of ASCII, and of Cyrillic (two bytes a letter), are written four units at a
        // time while they last, then to their end one unit at a time.
        if (c < 0x80) {
            for (uint64_t four = 0;
                 i + 4 <= text.size() && ((four = fourAt(i)) & (kLanes * 0xFF80)) == 0; i += 4) {
                sawAmpersand |= anyZeroLane(four ^ (kLanes * u'&'));
                const uint64_t pairs = four | (four >> 8);
                const auto bytes =
                    static_cast<uint32_t>((pairs & 0xFFFF) | ((pairs >> 16) & 0xFFFF0000u));
                std::memcpy(to, &bytes, sizeof bytes);
                to += sizeof bytes;
            }
            for (char16_t a = 0; i < text.size() && (a = text[i]) < 0x80; ++i) {
                sawAmpersand |= a == u'&';
                *to++ = static_cast<char>(a);
            }
            continue;
        }
        if (c < 0x800) {
            // U+0080..U+07FF each: a lead byte 110xxxxx, then 10xxxxxx.
            for (uint64_t four = 0;
                 i + 4 <= text.size() && ((four = fourAt(i)) & (kLanes * 0xF800)) == 0 &&
                 !anyZeroLane(four & (kLanes * 0x0780));
                 i += 4) {
                const uint64_t sequences = (kLanes * 0x80C0) | ((four >> 6) & (kLanes * 0x001F)) |
                                           ((four & (kLanes * 0x003F)) << 8);
                std::memcpy(to, &sequences, sizeof sequences);
                to += sizeof sequences;
            }
            for (char16_t a = 0; i < text.size() && (a = text[i]) >= 0x80 && a < 0x800; ++i) {
                *to++ = static_cast<char>(0xC0 | (a >> 6));
                *to++ = static_cast<char>(0x80 | (a & 0x3F));
            }
            continue;
        }
        char32_t cp = c;
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (IsLoneSurrogate(text, i)) {
                ++i;
                continue;
            }
            cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        ++i;
        if (cp < 0x10000) {
            *to++ = static_cast<char>(0xE0 | (cp >> 12));
            *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            *to++ = static_cast<char>(0xF0 | (cp >> 18));
            *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    ampersand = ampersand || sawAmpersand;
    return to;
}

// The parsed document, kept for the elements selected from it and their text.
class PugiSelection final : public XmlElementWriter,
                            public XmlElementSource,
                            public std::enable_shared_from_this<PugiSelection> {
  public:
    // The UTF-8 text the document was parsed from, in place. Made at the most it may take and
    // not cleared: the pages it does not use are never touched.
    std::unique_ptr<char[]> buffer;
    pugi::xml_document document;
    std::vector<pugi::xml_node> elements;  // as selected

    std::u16string ElementXml(size_t index) const override {
        if (index >= elements.size()) return {};
        std::string xml;
        Serialise(elements[index], xml);
        return FromUtf8(xml);
    }

    size_t Count() const override { return elements.size(); }

    void Read(size_t index, XmlElement& element) const override {
        const pugi::xml_node node = elements.at(index);
        size_t count = 0;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            if (IsNamespaceDeclaration(a.name())) continue;
            // The attributes already there keep their texts' room.
            if (count == element.attributes.size()) element.attributes.emplace_back();
            XmlAttribute& attribute = element.attributes[count++];
            if (!HoldsName(attribute.name, a.name())) AssignFromUtf8(attribute.name, a.name());
            AssignFromUtf8(attribute.value, a.value());
        }
        element.attributes.resize(count);
        element.index = index;
        if (element.writer.get() != this) element.writer = shared_from_this();
    }
};

XmlLazySelection Fail(std::u16string reason) {
    XmlLazySelection selection;
    selection.error = std::move(reason);
    return selection;
}

}  // namespace

XmlLazySelection xml::SelectWithTree(std::u16string_view document, std::u16string_view path) {
    try {
        // The text read is the document without its declared encoding (WithoutDeclaredEncoding),
        // taken from the caller's text rather than copied: offsets are told in that text.
        const std::u16string_view text = xml::WithoutByteOrderMark(document);
        const std::optional<xml::EncodingCut> cut = xml::DeclaredEncodingCut(text);
        // The declaration is a literal section whether or not the cut is made, so the walks
        // over the markup see the same either way.
        auto selection = std::make_shared<PugiSelection>();
        const std::u16string_view head = cut ? text.substr(0, cut->from) : text;
        const std::u16string_view tail = cut ? text.substr(cut->to) : std::u16string_view();
        const bool blank = cut && cut->blank;
        selection->buffer.reset(new char[kMaxUtf8PerUnit * (head.size() + tail.size()) + 1]);
        // A "&" in the cut is inside the declaration, a literal section.
        bool ampersand = false;
        char* const from = selection->buffer.get();
        char* to = WriteAsPugixmlDecodes(from, head, ampersand);
        if (blank) *to++ = ' ';
        to = WriteAsPugixmlDecodes(to, tail, ampersand);
        pugi::xml_document& parsed = selection->document;
        // Told the encoding, pugixml does not look at the declaration at all.
        const pugi::xml_parse_result result = parsed.load_buffer_inplace(
            from, static_cast<size_t>(to - from), kParseOptions, pugi::encoding_utf8);
        if (!result) {
            // Too deep is the answer whatever else is wrong, as the markup tells it.
            if (xml::NestsDeeperThan(text, kMaxXmlElementDepth)) return Fail(xml::TooDeepReason());
            return Fail(FromUtf8(result.description()) + u" at offset " +
                        FromUtf8(std::to_string(result.offset)));
        }
        const TreeFaults faults = FindTreeFaults(parsed);
        if (faults.tooDeep) return Fail(xml::TooDeepReason());
        // pugixml takes several top-level elements; XML (and MSXML) takes exactly one.
        int roots = 0;
        for (const pugi::xml_node& child : parsed.children()) {
            if (child.type() == pugi::node_element) ++roots;
            if (child.type() == pugi::node_doctype) return Fail(u"a DTD is not allowed");
        }
        if (roots != 1) return Fail(u"the document must have exactly one top-level element");
        if (size_t at = ampersand ? FirstUndefinedReference(text) : std::u16string_view::npos;
            at != std::u16string_view::npos) {
            if (cut && at >= cut->to) at = at - (cut->to - cut->from) + (cut->blank ? 1 : 0);
            return Fail(u"reference to an undefined entity at offset " +
                        FromUtf8(std::to_string(at)));
        }
        if (faults.duplicateAttribute) return Fail(u"an attribute appears twice in an element");

        const pugi::xpath_node_set nodes = parsed.select_nodes(ToUtf8(path).c_str());
        selection->elements.reserve(nodes.size());
        for (const pugi::xpath_node& found : nodes) {
            if (found.node().type() == pugi::node_element) {
                selection->elements.push_back(found.node());
            }
        }
        XmlLazySelection lazy;
        lazy.parsed = true;
        lazy.elements = XmlElementList(std::move(selection));
        return lazy;
    } catch (const pugi::xpath_exception& error) {
        return Fail(u"the path cannot be evaluated: " + FromUtf8(error.what()));
    } catch (const std::exception& error) {
        return Fail(FromUtf8(error.what()));
    } catch (...) {
        return Fail(u"the document could not be read");
    }
}

namespace {

// A flat document is read where it lies; any other goes to pugixml.
XmlLazySelection Select(std::u16string_view document, std::u16string_view path,
                        xml::FlatText keep) {
    try {
        if (std::optional<XmlLazySelection> flat =
                xml::SelectFromFlatDocument(xml::WithoutByteOrderMark(document), path, keep)) {
            return std::move(*flat);
        }
    } catch (const std::exception& error) {
        return Fail(FromUtf8(error.what()));
    }
    return xml::SelectWithTree(document, path);
}

}  // namespace

XmlLazySelection SelectXmlElementsLazily(std::u16string_view document, std::u16string_view path) {
    return Select(document, path, xml::FlatText::kCopied);
}

XmlLazySelection SelectXmlElementsInPlace(std::u16string_view document, std::u16string_view path) {
    return Select(document, path, xml::FlatText::kReferred);
}

XmlSelection SelectXmlElements(std::u16string_view document, std::u16string_view path) {
    try {
        // The elements outlive the caller's text: their source keeps a copy for their XML text.
        return xml::AllElements(Select(document, path, xml::FlatText::kCopied));
    } catch (const std::exception& error) {
        XmlSelection selection;
        selection.error = FromUtf8(error.what());
        return selection;
    } catch (...) {
        XmlSelection selection;
        selection.error = u"the document could not be read";
        return selection;
    }
}

}  // namespace platform
