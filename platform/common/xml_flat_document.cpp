#include "common/xml_flat_document.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/xml_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::xml {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

// Names of ASCII only: the full parser takes any character beyond ASCII in a name, which is
// left to it.
enum : uint8_t { kNameStart = 1, kNameChar = 2 };

constexpr auto kNameTable = [] {
    std::array<uint8_t, 128> table{};
    for (int c = 0; c < 128; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        table[c] =
            static_cast<uint8_t>((start ? kNameStart | kNameChar : 0) | (other ? kNameChar : 0));
    }
    return table;
}();

bool IsNameStart(char16_t c) {
    return c < 128 && (kNameTable[c] & kNameStart) != 0;
}
bool IsNameChar(char16_t c) {
    return c < 128 && (kNameTable[c] & kNameChar) != 0;
}

size_t SkipSpaces(std::u16string_view t, size_t i) {
    while (i < t.size() && IsXmlSpace(t[i])) ++i;
    return i;
}

#if defined(__SSE2__)
// Lanes of `units` that are no larger than `limit` above `first`.
__m128i InRange(__m128i units, char16_t first, char16_t limit) {
    const __m128i above = _mm_sub_epi16(units, _mm_set1_epi16(static_cast<int16_t>(first)));
    return _mm_cmpeq_epi16(_mm_subs_epu16(above, _mm_set1_epi16(static_cast<int16_t>(limit))),
                           _mm_setzero_si128());
}
#endif

size_t NameEnd(std::u16string_view t, size_t i) {
    if (i >= t.size() || !IsNameStart(t[i])) return kNone;
    ++i;
#if defined(__SSE2__)
    // Eight units at a time: every name of every record is read twice.
    for (; i + 8 <= t.size(); i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        const __m128i letters = InRange(_mm_or_si128(units, _mm_set1_epi16(0x20)), u'a', 25);
        const __m128i digits = InRange(units, u'0', 9);
        const __m128i dashesAndDots = InRange(units, u'-', 1);
        const __m128i others = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(u'_')),
                                            _mm_cmpeq_epi16(units, _mm_set1_epi16(u':')));
        const __m128i named =
            _mm_or_si128(_mm_or_si128(letters, digits), _mm_or_si128(dashesAndDots, others));
        const auto unnamed = static_cast<unsigned>(~_mm_movemask_epi8(named)) & 0xFFFFu;
        if (unnamed != 0) return i + static_cast<size_t>(std::countr_zero(unnamed)) / 2;
    }
#endif
    while (i < t.size() && IsNameChar(t[i])) ++i;
    return i;
}

// A character reference or predefined entity at t[at] == '&': its length and character, or a
// length of 0 when it is anything else. Numeric references only to characters that the full
// parser gives back as they are (no NUL, no surrogate, nothing beyond U+10FFFF).
struct Reference {
    size_t length = 0;
    char32_t character = 0;
};

Reference ReadReference(std::u16string_view t, size_t at) {
    struct Named {
        std::u16string_view text;
        char16_t character;
    };
    static constexpr Named kNamed[] = {
        {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&apos;", u'\''}, {u"&quot;", u'"'}};
    const std::u16string_view rest = t.substr(at);
    if (rest.size() < 3) return {};
    if (rest[1] != u'#') {
        for (const Named& named : kNamed) {
            if (rest.starts_with(named.text)) return {named.text.size(), named.character};
        }
        return {};
    }
    const CharacterReference numeric = NumericReferenceAt(t, at);
    const uint32_t value = numeric.value;
    if (numeric.length == 0 || value == 0 || (value >= 0xD800 && value <= 0xDFFF) ||
        value > 0x10FFFF) {
        return {};
    }
    return {numeric.length, value};
}

// An attribute as it stands in the text: its value with references unresolved.
struct RawAttribute {
    std::u16string_view name;
    std::u16string_view value;
    bool references = false;
};

// The first unit from t[i] on that a value's reader must look at: the quote, "&", "<", one
// below U+0020 or one from U+8000 (surrogates among them); the text's end when there is none.
// Values are most of a table's text, and nearly all of it is plain letters: passed over eight
// units at a time where the machine can.
size_t NextToLookAt(std::u16string_view t, size_t i, char16_t quote) {
#if defined(__SSE2__)
    const __m128i quotes = _mm_set1_epi16(static_cast<int16_t>(quote));
    const __m128i ampersands = _mm_set1_epi16(u'&');
    const __m128i opens = _mm_set1_epi16(u'<');
    const __m128i spaces = _mm_set1_epi16(u' ');
    for (; i + 8 <= t.size(); i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        // Signed: below U+0020 takes in every unit from U+8000 as well.
        const __m128i marked = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(units, quotes), _mm_cmpeq_epi16(units, ampersands)),
            _mm_or_si128(_mm_cmpeq_epi16(units, opens), _mm_cmplt_epi16(units, spaces)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(marked)); mask != 0)
            return i + static_cast<size_t>(std::countr_zero(mask)) / 2;
    }
#endif
    for (; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (c == quote || c == u'&' || c == u'<' || c < 0x20 || c >= 0x8000) return i;
    }
    return i;
}

// The end of the attribute value that starts with its quote at t[i], or kNone when the full
// parser must judge it: a "<", a NUL, a blank the parser would turn into a space, a reference
// of another kind, a surrogate without its pair.
size_t ValueEnd(std::u16string_view t, size_t i, bool& references) {
    const char16_t quote = t[i];
    if (quote != u'"' && quote != u'\'') return kNone;
    for (i = NextToLookAt(t, i + 1, quote); i < t.size(); i = NextToLookAt(t, i + 1, quote)) {
        const char16_t c = t[i];
        if (c == quote) return i + 1;
        if (c < 0x20) {
            if (c == 0 || c == u'\t' || c == u'\n' || c == u'\r') return kNone;
        } else if (c == u'<') {
            return kNone;
        } else if (c == u'&') {
            const size_t length = ReadReference(t, i).length;
            if (length == 0) return kNone;
            references = true;
            i += length - 1;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || i + 1 >= t.size() || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF)
                return kNone;
            ++i;
        }
    }
    return kNone;
}

// A start tag at t[i] == '<': its name, whether it is empty ("/>"), and where it ends, each
// attribute handed to `onAttribute` in order; an end of kNone when the full parser must judge.
struct StartTag {
    std::u16string_view name;
    bool empty = false;
    size_t end = kNone;
};

template <class OnAttribute>
StartTag ReadStartTag(std::u16string_view t, size_t i, OnAttribute&& onAttribute) {
    StartTag tag;
    const size_t nameEnd = NameEnd(t, i + 1);
    if (nameEnd == kNone) return tag;
    tag.name = t.substr(i + 1, nameEnd - i - 1);
    i = nameEnd;
    for (;;) {
        const size_t next = SkipSpaces(t, i);
        const bool spaced = next != i;
        i = next;
        if (i >= t.size()) return tag;
        if (t[i] == u'/') {
            if (i + 1 >= t.size() || t[i + 1] != u'>') return tag;
            tag.empty = true;
            tag.end = i + 2;
            return tag;
        }
        if (t[i] == u'>') {
            tag.end = i + 1;
            return tag;
        }
        if (!spaced) return tag;
        RawAttribute attribute;
        const size_t attributeNameEnd = NameEnd(t, i);
        if (attributeNameEnd == kNone) return tag;
        attribute.name = t.substr(i, attributeNameEnd - i);
        i = SkipSpaces(t, attributeNameEnd);
        if (i >= t.size() || t[i] != u'=') return tag;
        i = SkipSpaces(t, i + 1);
        if (i >= t.size()) return tag;
        const size_t valueEnd = ValueEnd(t, i, attribute.references);
        if (valueEnd == kNone) return tag;
        attribute.value = t.substr(i + 1, valueEnd - i - 2);
        onAttribute(attribute);
        i = valueEnd;
    }
}

// Where an element that is not empty ends: blanks, then its end tag. kNone for anything else.
size_t EndOfContent(std::u16string_view t, size_t i, std::u16string_view name) {
    i = SkipSpaces(t, i);
    const std::u16string_view rest = t.substr(i);
    if (!rest.starts_with(u"</") || !rest.substr(2).starts_with(name)) return kNone;
    i = SkipSpaces(t, i + 2 + name.size());
    if (i >= t.size() || t[i] != u'>') return kNone;
    return i + 1;
}

// Whether two attributes of one element share a name (collected in `names`).
bool HasTwins(std::vector<std::u16string_view>& names) {
    constexpr size_t kPairwiseLimit = 16;
    if (names.size() <= kPairwiseLimit) {
        for (size_t a = 1; a < names.size(); ++a) {
            for (size_t b = 0; b < a; ++b) {
                if (names[a] == names[b]) return true;
            }
        }
        return false;
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// "xmlns" and "xmlns:..." declare namespaces: no attributes of the element.
bool IsNamespaceDeclaration(std::u16string_view name) {
    return name.starts_with(u"xmlns") && (name.size() == 5 || name[5] == u':');
}

// The value with its references resolved, into `out`.
void AssignValue(std::u16string& out, const RawAttribute& attribute) {
    const std::u16string_view raw = attribute.value;
    if (!attribute.references) {
        out.assign(raw);
        return;
    }
    out.clear();
    size_t from = 0;
    for (size_t at = raw.find(u'&'); at != kNone; at = raw.find(u'&', from)) {
        out.append(raw.substr(from, at - from));
        const Reference reference = ReadReference(raw, at);
        AppendUtf16(out, reference.character);
        from = at + reference.length;
    }
    out.append(raw.substr(from));
}

// As the tree's serialiser writes a value: quoted with '"', the characters that would not read
// back as themselves escaped.
void AppendEscaped(std::u16string& out, std::u16string_view value) {
    for (const char16_t c : value) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            case u'\r':
                out += u"&#13;";
                break;
            case u'\n':
                out += u"&#10;";
                break;
            case u'\t':
                out += u"&#9;";
                break;
            default:
                out += c;
        }
    }
}

// The two names of a path "/Document/Element", or nothing for any other path.
std::optional<std::pair<std::u16string_view, std::u16string_view>> TwoSteps(
    std::u16string_view path) {
    if (path.size() < 4 || path[0] != u'/') return std::nullopt;
    const size_t slash = path.find(u'/', 1);
    if (slash == kNone) return std::nullopt;
    const std::u16string_view first = path.substr(1, slash - 1);
    const std::u16string_view second = path.substr(slash + 1);
    // XPath's names: no prefix (which would need a namespace), nothing but the name.
    for (const std::u16string_view name : {first, second}) {
        if (name.empty() || NameEnd(name, 0) != name.size() || name.find(u':') != kNone)
            return std::nullopt;
    }
    return std::make_pair(first, second);
}

// Where the text holds an attribute of a selected element, noted as the text is checked so
// that reading the element need not scan it again. Offsets in UTF-16 units.
struct AttributeAt {
    uint32_t name = 0;
    uint32_t value = 0;
    uint32_t valueLength = 0;
    uint16_t nameLength = 0;
    bool references = false;   // in the value
    bool declaration = false;  // of a namespace: no attribute of the element
};

struct SelectedAt {
    uint32_t start = 0;           // of the start tag
    uint32_t firstAttribute = 0;  // in FlatSelection::attributes
};

// The room for attributes that the last selection left, for the next one: a table as large as
// the caches touches its room's pages anew each time it is made, at a cost that grows faster
// than the table. Kept up to a bound; shared by every thread, each taking it whole.
class SpareRoom {
  public:
    static std::vector<AttributeAt> Take() {
        std::lock_guard<std::mutex> hold(Lock());
        std::vector<AttributeAt> room = std::move(Room());
        Room() = {};
        room.clear();
        return room;
    }
    static void Give(std::vector<AttributeAt>&& room) {
        constexpr size_t kMostKept = (32u << 20) / sizeof(AttributeAt);
        if (room.capacity() > kMostKept) return;
        std::lock_guard<std::mutex> hold(Lock());
        if (room.capacity() > Room().capacity()) Room() = std::move(room);
    }

  private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<AttributeAt>& Room() {
        static std::vector<AttributeAt> room;
        return room;
    }
};

// The elements selected, read from the text where the check noted their attributes.
class FlatSelection final : public XmlElementWriter,
                            public XmlElementSource,
                            public std::enable_shared_from_this<FlatSelection> {
  public:
    std::u16string copy;  // the text, when it is copied
    std::u16string_view text;
    std::vector<SelectedAt> elements;
    std::vector<AttributeAt> attributes = SpareRoom::Take();  // of each element in turn

    ~FlatSelection() override { SpareRoom::Give(std::move(attributes)); }

    size_t Count() const override { return elements.size(); }

    void Read(size_t index, XmlElement& element) const override {
        const size_t first = elements.at(index).firstAttribute;
        const size_t end =
            index + 1 < elements.size() ? elements[index + 1].firstAttribute : attributes.size();
        Prefetch(index + 1);
        size_t count = 0;
        for (size_t k = first; k < end; ++k) {
            const AttributeAt& at = attributes[k];
            if (at.declaration) continue;
            const RawAttribute raw{text.substr(at.name, at.nameLength),
                                   text.substr(at.value, at.valueLength), at.references};
            // The attributes already there keep their texts' room.
            if (count == element.attributes.size()) element.attributes.emplace_back();
            XmlAttribute& attribute = element.attributes[count++];
            if (attribute.name != raw.name) attribute.name.assign(raw.name);
            AssignValue(attribute.value, raw);
        }
        element.attributes.resize(count);
        element.index = index;
        if (element.writer.get() != this) element.writer = shared_from_this();
    }

    // Elements are read one after another, with a record's packing and sending between: in a
    // table larger than the caches, the next element's text is asked for ahead of its turn.
    void Prefetch(size_t index) const {
        if (index >= elements.size()) return;
        constexpr size_t kLine = 64;
        constexpr size_t kMostLines = 16;
        const char* from = reinterpret_cast<const char*>(text.data() + elements[index].start);
        const char* to =
            index + 1 < elements.size()
                ? reinterpret_cast<const char*>(text.data() + elements[index + 1].start)
                : reinterpret_cast<const char*>(text.data() + text.size());
        for (size_t line = 0; line < kMostLines && from + line * kLine < to; ++line) {
            __builtin_prefetch(from + line * kLine);
        }
    }

    std::u16string ElementXml(size_t index) const override {
        if (index >= elements.size()) return {};
        std::u16string xml = u"<";
        std::u16string value;
        const StartTag tag =
            ReadStartTag(text, elements[index].start, [&](const RawAttribute& raw) {
                xml += u' ';
                xml += raw.name;
                xml += u"=\"";
                AssignValue(value, raw);
                AppendEscaped(xml, value);
                xml += u'"';
            });
        xml.insert(1, tag.name);
        return xml + u"/>";
    }
};

}  // namespace

std::optional<XmlLazySelection> SelectFromFlatDocument(std::u16string_view text,
                                                       std::u16string_view path, FlatText keep) {
    const auto steps = TwoSteps(path);
    // Offsets are kept in 32 bits, as long as any host's text can be.
    if (!steps || text.size() > UINT32_MAX) return std::nullopt;
    size_t i = 0;
    // The declaration is skipped to its end, as the full parser skips it; only plain text is
    // taken inside it.
    if (StartsWithDeclaration(text)) {
        const size_t end = text.find(u"?>", kDeclarationStart.size());
        if (end == kNone) return std::nullopt;
        for (size_t k = kDeclarationStart.size(); k < end; ++k) {
            const char16_t c = text[k];
            if (!IsXmlSpace(c) && (c < 0x20 || c > 0x7E || c == u'<' || c == u'>' || c == u'&'))
                return std::nullopt;
        }
        i = end + 2;
    }
    auto selection = std::make_shared<FlatSelection>();
    std::vector<AttributeAt>& noted = selection->attributes;
    // Room for as many attributes as a table of goods holds, made once: growing by doubling
    // would copy them and touch twice the memory.
    noted.reserve(text.size() / 16);
    std::vector<std::u16string_view> names;  // of one element's attributes
    bool tooLong = false;
    const auto collect = [&](const RawAttribute& attribute) {
        names.push_back(attribute.name);
        tooLong = tooLong || attribute.name.size() > UINT16_MAX;
        AttributeAt& at = noted.emplace_back();
        at.name = static_cast<uint32_t>(attribute.name.data() - text.data());
        at.nameLength = static_cast<uint16_t>(attribute.name.size());
        at.value = static_cast<uint32_t>(attribute.value.data() - text.data());
        at.valueLength = static_cast<uint32_t>(attribute.value.size());
        at.references = attribute.references;
        at.declaration = IsNamespaceDeclaration(attribute.name);
    };

    i = SkipSpaces(text, i);
    if (i >= text.size() || text[i] != u'<') return std::nullopt;
    const StartTag root = ReadStartTag(text, i, collect);
    if (root.end == kNone || HasTwins(names)) return std::nullopt;
    noted.clear();
    const bool selects = root.name == steps->first;
    i = root.end;
    if (!root.empty) {
        for (;;) {
            i = SkipSpaces(text, i);
            if (i + 1 >= text.size() || text[i] != u'<') return std::nullopt;
            if (text[i + 1] == u'/') {
                i = EndOfContent(text, i, root.name);
                if (i == kNone) return std::nullopt;
                break;
            }
            names.clear();
            const size_t firstAttribute = noted.size();
            const StartTag child = ReadStartTag(text, i, collect);
            if (child.end == kNone || tooLong || HasTwins(names)) return std::nullopt;
            if (selects && child.name == steps->second) {
                selection->elements.push_back(
                    {static_cast<uint32_t>(i), static_cast<uint32_t>(firstAttribute)});
            } else {
                noted.resize(firstAttribute);
            }
            i = child.empty ? child.end : EndOfContent(text, child.end, child.name);
            if (i == kNone) return std::nullopt;
        }
    }
    if (SkipSpaces(text, i) != text.size()) return std::nullopt;

    if (keep == FlatText::kCopied) {
        selection->copy.assign(text);
        selection->text = selection->copy;
    } else {
        selection->text = text;
    }
    XmlLazySelection lazy;
    lazy.parsed = true;
    lazy.elements = XmlElementList(std::move(selection));
    return lazy;
}

}  // namespace platform::xml
