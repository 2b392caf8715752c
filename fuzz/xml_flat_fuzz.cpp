// The flat reader over arbitrary text. Property: whenever it answers, the tree (pugixml) answers
// alike: parsed, the same elements, the same attributes in order with the same values, the same
// XML text of each element. The first byte picks the path and whether the rest is UTF-8 or raw
// UTF-16 (which reaches lone surrogates and NULs).
#include <string>
#include <vector>

#include "common/xml_flat_document.h"
#include "common/xml_text.h"
#include "fuzz_input.h"
#include "platform/unicode.h"
#include "posix/xml_tree_posix.h"

namespace {

constexpr const char* kName = "xml_flat";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return -1;
    fuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    static const char16_t* const kPaths[] = {u"/Table/Record", u"/Table/Rec", u"/a/b", u"//Record"};
    const std::u16string path = kPaths[choice % 4];
    const std::vector<uint8_t> rest = in.Rest();
    std::u16string text;
    if (choice & 0x80) {
        for (size_t i = 0; i + 1 < rest.size(); i += 2) {
            text += static_cast<char16_t>(rest[i] | (rest[i + 1] << 8));
        }
    } else {
        text = platform::FromUtf8(std::string(rest.begin(), rest.end()));
    }
    const std::u16string_view document = platform::xml::WithoutByteOrderMark(text);
    const auto flat =
        platform::xml::SelectFromFlatDocument(document, path, platform::xml::FlatText::kReferred);
    if (!flat) return 0;
    const platform::XmlLazySelection tree = platform::xml::SelectWithTree(text, path);
    FUZZ_CHECK(kName, flat->parsed, "the flat reader answered without parsing");
    FUZZ_CHECK(kName, tree.parsed,
               "the flat reader took a text the tree refuses: " + platform::ToUtf8(tree.error));
    FUZZ_CHECK(kName, flat->elements.size() == tree.elements.size(),
               "the flat reader selected another number of elements");
    for (size_t i = 0; i < tree.elements.size(); ++i) {
        const platform::XmlElement a = flat->elements[i];
        const platform::XmlElement b = tree.elements[i];
        FUZZ_CHECK(kName, a.attributes.size() == b.attributes.size(),
                   "an element has another number of attributes");
        for (size_t k = 0; k < b.attributes.size(); ++k) {
            FUZZ_CHECK(kName, a.attributes[k].name == b.attributes[k].name,
                       "an attribute has another name");
            FUZZ_CHECK(
                kName, a.attributes[k].value == b.attributes[k].value,
                "an attribute has another value: " + platform::ToUtf8(b.attributes[k].value));
        }
        FUZZ_CHECK(kName, a.Xml() == b.Xml(), "an element's XML text differs");
    }
    return 0;
}
