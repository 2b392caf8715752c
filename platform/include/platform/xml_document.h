// Reading an XML document that arrives as UTF-16 text and picking out elements by a path.
// Windows: MSXML's DOM through COM (DOMDocument 6.0, else 3.0). Elsewhere: pugixml, except that
// a flat document such as a goods table is read without a tree, with the same answers.
// The answer is plain data, so callers need neither COM nor a parser of their own.
//
// Thread-safety: any thread may call; on Windows the call initialises COM on the calling
// thread (apartment-threaded unless the thread already chose otherwise) for its duration, and
// so does XmlElement::Xml(). A selection may be read from several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Elements nested deeper than this (the document's element counting as level 1) make a document
// unreadable, as in MSXML 6. Nothing that deep is a goods table, and a limit keeps every walk
// over the tree short.
inline constexpr size_t kMaxXmlElementDepth = 256;

struct XmlAttribute {
    std::u16string name;
    std::u16string value;  // entities resolved
};

// Writes the XML text of the elements that one selection found.
class XmlElementWriter {
  public:
    virtual ~XmlElementWriter() = default;
    // The element at `index` of the selection, serialised as XML text; empty when it cannot be
    // made. May throw std::bad_alloc.
    virtual std::u16string ElementXml(size_t index) const = 0;
};

struct XmlElement {
    // In document order; namespace declarations ("xmlns", "xmlns:p") are none.
    std::vector<XmlAttribute> attributes;
    // Where Xml() gets the element's text, and the element's place in its selection.
    std::shared_ptr<const XmlElementWriter> writer;
    size_t index = 0;

    // The value of the attribute of that exact name, or null when the element has none.
    const std::u16string* Attribute(std::u16string_view name) const;
    // The element serialised as XML text (empty without a writer). Written only when asked
    // for: it is wanted only to show an element that was refused, and writing out every element
    // of a large table would cost as much again as reading it. May throw std::bad_alloc.
    std::u16string Xml() const;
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

// Makes the elements of one selection.
class XmlElementSource {
  public:
    virtual ~XmlElementSource() = default;
    virtual size_t Count() const = 0;
    // The element at `index` (below Count()), made in `element`, whose room for texts a source
    // may keep using: reading a table's elements one after the other into one XmlElement spares
    // an allocation a text. May throw std::bad_alloc.
    virtual void Read(size_t index, XmlElement& element) const = 0;
    // The same, as an element of its own.
    XmlElement Element(size_t index) const {
        XmlElement element;
        Read(index, element);
        return element;
    }
};

// The elements of a selection, each made when it is asked for: a large document's elements
// are not all held at once beside the document.
class XmlElementList {
  public:
    XmlElementList() = default;
    explicit XmlElementList(std::shared_ptr<const XmlElementSource> source)
        : source_(std::move(source)) {}
    size_t size() const { return source_ ? source_->Count() : 0; }
    bool empty() const { return size() == 0; }
    // Made anew at each call (below size()). May throw std::bad_alloc.
    XmlElement operator[](size_t index) const { return source_->Element(index); }
    // As operator[], into `element` (XmlElementSource::Read).
    void Read(size_t index, XmlElement& element) const { source_->Read(index, element); }

  private:
    std::shared_ptr<const XmlElementSource> source_;
};

struct XmlLazySelection {
    bool parsed = false;
    std::u16string error;
    XmlElementList elements;
};

// As SelectXmlElements, with the same answer, but the elements are made one at a time.
XmlLazySelection SelectXmlElementsLazily(std::u16string_view document, std::u16string_view path);

// As SelectXmlElementsLazily, but the selection may read `document` where it lies, without a
// copy of a large text: the caller keeps the text, unchanged, for as long as the selection or
// an element made from it (its Xml()) is used.
XmlLazySelection SelectXmlElementsInPlace(std::u16string_view document, std::u16string_view path);

}  // namespace platform
