#include <windows.h>
// After windows.h: the COM and MSXML declarations build on it.
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/xml_selection.h"
#include "common/xml_text.h"
#include "platform/xml_document.h"

namespace platform {
namespace {

// IXMLDOMDocument2, for the selection properties; MinGW's import libraries do not carry it.
constexpr IID kIID_IXMLDOMDocument2 = {
    0x2933BF95, 0x7B36, 0x11d2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// The newest DOM first; Wine provides 3.0.
constexpr const wchar_t* kDocumentProgIds[] = {L"Msxml2.DOMDocument.6.0",
                                               L"Msxml2.DOMDocument.3.0"};

// COM on this thread for the scope: the host's apartment when it already has one, otherwise an
// apartment-threaded one of ours, released at the end of the scope.
class ComScope {
  public:
    ComScope() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // S_FALSE too counts as an initialisation that must be balanced.
        balance_ = SUCCEEDED(hr);
        usable_ = balance_ || hr == RPC_E_CHANGED_MODE;
        result_ = hr;
    }
    ~ComScope() {
        if (balance_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    bool Usable() const { return usable_; }
    HRESULT Result() const { return result_; }

  private:
    bool balance_ = false;
    bool usable_ = false;
    HRESULT result_ = S_OK;
};

template <typename Interface>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    Interface* operator->() const { return pointer_; }
    Interface* Get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    Interface** Put() {
        Reset();
        return &pointer_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    void Reset() {
        if (pointer_) pointer_->Release();
        pointer_ = nullptr;
    }

  private:
    Interface* pointer_ = nullptr;
};

class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text)
        : value_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                   static_cast<UINT>(text.size()))) {
        if (!value_) throw std::bad_alloc();
    }
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR Get() const { return value_; }
    BSTR* Put() {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::u16string Text() const {
        if (!value_) return {};
        return std::u16string(reinterpret_cast<const char16_t*>(value_), SysStringLen(value_));
    }

  private:
    BSTR value_ = nullptr;
};

class Variant {
  public:
    Variant() { VariantInit(&value_); }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* Put() {
        VariantClear(&value_);
        return &value_;
    }
    const VARIANT& Get() const { return value_; }

  private:
    VARIANT value_;
};

struct Failure {
    std::u16string reason;
};

std::u16string Hex(HRESULT hr) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "0x%08lX", static_cast<unsigned long>(hr));
    return std::u16string(digits, digits + std::char_traits<char>::length(digits));
}

void Check(HRESULT hr, const char16_t* what) {
    if (FAILED(hr)) throw Failure{std::u16string(what) + u" failed (" + Hex(hr) + u")"};
}

std::u16string Decimal(long value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

void CreateDocument(ComPtr<IXMLDOMDocument>& document) {
    HRESULT last = REGDB_E_CLASSNOTREG;
    for (const wchar_t* progId : kDocumentProgIds) {
        CLSID clsid;
        last = CLSIDFromProgID(progId, &clsid);
        if (FAILED(last)) continue;
        last = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                document.PutVoid());
        if (SUCCEEDED(last) && document) return;
    }
    throw Failure{u"no MSXML DOM document could be created (" + Hex(last) + u")"};
}

void SetProperty(IXMLDOMDocument2* document, const wchar_t* name, VARIANT value) {
    const std::u16string text(reinterpret_cast<const char16_t*>(name));
    Bstr property(text);
    // An older DOM without the property keeps its default.
    document->setProperty(property.Get(), value);
}

// Parsing stays inside the text: no DTD (and so no entity expansion or external fetch), no
// validation, the selection language XPath in every version.
void Configure(IXMLDOMDocument* document) {
    Check(document->put_async(VARIANT_FALSE), u"async");
    document->put_validateOnParse(VARIANT_FALSE);
    document->put_resolveExternals(VARIANT_FALSE);
    ComPtr<IXMLDOMDocument2> document2;
    if (FAILED(document->QueryInterface(kIID_IXMLDOMDocument2, document2.PutVoid())) ||
        !document2) {
        return;
    }
    VARIANT xpath;
    VariantInit(&xpath);
    xpath.vt = VT_BSTR;
    Bstr xpathName(u"XPath");
    xpath.bstrVal = xpathName.Get();
    SetProperty(document2.Get(), L"SelectionLanguage", xpath);
    VARIANT prohibit;
    VariantInit(&prohibit);
    prohibit.vt = VT_BOOL;
    prohibit.boolVal = VARIANT_TRUE;
    SetProperty(document2.Get(), L"ProhibitDTD", prohibit);
}

std::u16string ParseErrorReason(IXMLDOMDocument* document) {
    ComPtr<IXMLDOMParseError> error;
    if (FAILED(document->get_parseError(error.Put())) || !error) {
        return u"the text is not a well-formed XML document";
    }
    Bstr reason;
    error->get_reason(reason.Put());
    long line = 0;
    long position = 0;
    error->get_line(&line);
    error->get_linepos(&position);
    std::u16string text = reason.Text();
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
        text.pop_back();
    }
    if (text.empty()) text = u"the text is not a well-formed XML document";
    return text + u" (line " + Decimal(line) + u", position " + Decimal(position) + u")";
}

// The attributes through the path "@*", whose answer is a list that is read by its index
// directly: Wine's attribute map walks its attributes from the first for every item it is asked
// for, so reading all of them costs the square of their number. The path leaves out namespace
// declarations, which are no attributes in its model; the reader elsewhere does the same.
std::vector<XmlAttribute> ReadAttributes(IXMLDOMNode* node) {
    std::vector<XmlAttribute> read;
    const Bstr all(u"@*");
    ComPtr<IXMLDOMNodeList> attributes;
    Check(node->selectNodes(all.Get(), attributes.Put()), u"attributes");
    long count = 0;
    if (attributes) Check(attributes->get_length(&count), u"attributes.length");
    read.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> attribute;
        Check(attributes->get_item(i, attribute.Put()), u"attributes.item");
        if (!attribute) continue;
        Bstr name;
        Check(attribute->get_nodeName(name.Put()), u"nodeName");
        Variant value;
        Check(attribute->get_nodeValue(value.Put()), u"nodeValue");
        std::u16string text;
        if (value.Get().vt == VT_BSTR && value.Get().bstrVal) {
            text.assign(reinterpret_cast<const char16_t*>(value.Get().bstrVal),
                        SysStringLen(value.Get().bstrVal));
        }
        read.push_back({name.Text(), std::move(text)});
    }
    return read;
}

std::u16string ReadXml(IXMLDOMNode* node) {
    Bstr xml;
    Check(node->get_xml(xml.Put()), u"xml");
    return xml::WithNonAsciiReferencesDecoded(xml.Text());
}

// A DOM holding `text` (the document as prepared for the parser); COM must be usable.
void Load(ComPtr<IXMLDOMDocument>& dom, std::u16string_view text) {
    CreateDocument(dom);
    Configure(dom.Get());
    const Bstr source(text);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = dom->loadXML(source.Get(), &loaded);
    if (FAILED(hr) || loaded != VARIANT_TRUE) throw Failure{ParseErrorReason(dom.Get())};
    // Wine's DOM parses a DTD in spite of ProhibitDTD; a DTD is refused all the same.
    ComPtr<IXMLDOMDocumentType> doctype;
    if (SUCCEEDED(dom->get_doctype(doctype.Put())) && doctype) {
        throw Failure{u"a DTD is not allowed"};
    }
}

// Calls `visit` with each element node that `path` selects, in document order, while it
// returns true.
template <typename Visit>
void ForEachSelectedElement(IXMLDOMDocument* dom, std::u16string_view path, Visit visit) {
    const Bstr query(path);
    ComPtr<IXMLDOMNodeList> nodes;
    Check(dom->selectNodes(query.Get(), nodes.Put()), u"selectNodes");
    long count = 0;
    if (nodes) Check(nodes->get_length(&count), u"length");
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> node;
        Check(nodes->get_item(i, node.Put()), u"item");
        if (!node) continue;
        DOMNodeType type = NODE_INVALID;
        Check(node->get_nodeType(&type), u"nodeType");
        if (type != NODE_ELEMENT) continue;
        if (!visit(node.Get(), count)) return;
    }
}

// The DOM lives only inside one call, with the COM apartment it was made in; an element's text
// is wanted seldom (for a refused record), so the text is parsed anew to write it.
class MsxmlElementWriter final : public XmlElementWriter {
  public:
    MsxmlElementWriter(std::u16string text, std::u16string path)
        : text_(std::move(text)), path_(std::move(path)) {}

    std::u16string ElementXml(size_t index) const override {
        try {
            ComScope com;
            if (!com.Usable()) return {};
            ComPtr<IXMLDOMDocument> dom;
            Load(dom, text_);
            std::u16string xml;
            size_t at = 0;
            ForEachSelectedElement(dom.Get(), path_, [&](IXMLDOMNode* node, long) {
                if (at++ != index) return true;
                xml = ReadXml(node);
                return false;
            });
            return xml;
        } catch (const Failure&) {
            return {};
        }
    }

    const std::u16string& Text() const { return text_; }
    const std::u16string& Path() const { return path_; }

  private:
    std::u16string text_;
    std::u16string path_;
};

XmlSelection Select(std::u16string_view document, std::u16string_view path) {
    ComScope com;
    if (!com.Usable()) throw Failure{u"COM could not be initialised (" + Hex(com.Result()) + u")"};
    auto writer = std::make_shared<MsxmlElementWriter>(xml::WithoutDeclaredEncoding(document),
                                                       std::u16string(path));
    // Refused before MSXML sees it: versions differ in how deep they go, and Wine's says only
    // "error" when it gives up.
    if (xml::NestsDeeperThan(writer->Text(), kMaxXmlElementDepth)) {
        throw Failure{xml::TooDeepReason()};
    }
    ComPtr<IXMLDOMDocument> dom;
    Load(dom, writer->Text());
    XmlSelection selection;
    selection.parsed = true;
    ForEachSelectedElement(dom.Get(), writer->Path(), [&](IXMLDOMNode* node, long count) {
        if (selection.elements.empty()) selection.elements.reserve(static_cast<size_t>(count));
        XmlElement element;
        element.attributes = ReadAttributes(node);
        element.index = selection.elements.size();
        element.writer = writer;
        selection.elements.push_back(std::move(element));
        return true;
    });
    return selection;
}

}  // namespace

XmlSelection SelectXmlElements(std::u16string_view document, std::u16string_view path) {
    try {
        return Select(document, path);
    } catch (Failure& failure) {
        XmlSelection selection;
        selection.error = std::move(failure.reason);
        return selection;
    } catch (...) {
        XmlSelection selection;
        selection.error = u"the document could not be read";
        return selection;
    }
}

XmlLazySelection SelectXmlElementsInPlace(std::u16string_view document, std::u16string_view path) {
    return SelectXmlElementsLazily(document, path);
}

XmlLazySelection SelectXmlElementsLazily(std::u16string_view document, std::u16string_view path) {
    // MSXML's elements are read out of COM at once, while its apartment is open.
    try {
        return xml::HeldElements(SelectXmlElements(document, path));
    } catch (...) {
        XmlLazySelection selection;
        selection.error = u"the document could not be read";
        return selection;
    }
}

}  // namespace platform
