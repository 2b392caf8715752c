// Reading an XML document that arrives as UTF-16 text and picking out elements by a path.
// Windows: MSXML's DOM through COM (DOMDocument 6.0, else 3.0). Elsewhere: pugixml.
// The answer is plain data, so callers need neither COM nor a parser of their own.
//
// Thread-safety: any thread may call; on Windows the call initialises COM on the calling
// thread (apartment-threaded unless the thread already chose otherwise) for its duration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct XmlAttribute {
    std::u16string name;
    std::u16string value;  // entities resolved
};

struct XmlElement {
    std::vector<XmlAttribute> attributes;  // in document order
    std::u16string xml;                    // the element serialised as XML text
    // The value of the attribute of that exact name, or null when the element has none.
    const std::u16string* Attribute(std::u16string_view name) const;
};

struct XmlSelection {
    bool parsed = false;   // the text is a well-formed document and the path could be run
    std::u16string error;  // the parser's reason when not parsed
    std::vector<XmlElement> elements;  // in document order; empty when not parsed
};

// Parses `document` as the UTF-16 text it is, whatever encoding its XML declaration names, and
// selects the elements that the XPath location path `path` (such as "/Table/Record") reaches.
// Other nodes the path reaches are left out. Never throws.
XmlSelection SelectXmlElements(std::u16string_view document, std::u16string_view path);

}  // namespace platform
