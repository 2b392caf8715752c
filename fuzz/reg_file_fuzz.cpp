// The .reg reader over arbitrary bytes. Properties: the document is what importing it leaves,
// so written out again as a .reg file (UTF-16LE, regedit's escapes) and read back it is the same
// document; keys are unique without regard to case, and so are the value names of a key; every
// key is found under its own path and exists; letter-case folding and the no-case comparison
// agree.
#include <string>
#include <vector>

#include "common/reg_file.h"
#include "common/text.h"
#include "fuzz_input.h"

namespace {

constexpr const char* kName = "reg_file";
using platform::RegistryValue;
using platform::regfile::Document;
using platform::regfile::Key;

std::u16string Quoted(const std::u16string& text) {
    std::u16string out = u"\"";
    for (const char16_t c : text) {
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
    }
    return out + u"\"";
}

// A text as hex(2) bytes, UTF-16LE with its terminator.
std::u16string HexText(const std::u16string& value) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out = u"hex(2):";
    auto put = [&](uint8_t b) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += u',';
    };
    for (const char16_t c : value) {
        put(static_cast<uint8_t>(c & 0xFF));
        put(static_cast<uint8_t>(c >> 8));
    }
    out += u"00,00";
    return out;
}

// Whether the document can be written as a .reg file at all: a text with a line end goes in the
// hex form, which drops the text's own terminators at its end.
bool Writable(const Document& doc) {
    for (const Key& key : doc.Keys()) {
        for (const RegistryValue& v : key.values) {
            if (v.kind == RegistryValue::Kind::Text && v.text.find(u'\n') != std::u16string::npos &&
                !v.text.empty() && v.text.back() == 0) {
                return false;
            }
        }
    }
    return true;
}

std::string Write(const Document& doc) {
    std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n";
    for (const Key& key : doc.Keys()) {
        text += key.root == platform::RegistryRoot::CurrentUser ? u"[HKEY_CURRENT_USER\\"
                                                                : u"[HKEY_LOCAL_MACHINE\\";
        // A closing separator keeps blanks at the path's end: it is dropped, they stay.
        text += key.path + u"\\]\r\n";
        for (const RegistryValue& v : key.values) {
            text += v.name.empty() ? u"@" : Quoted(v.name);
            text += u'=';
            switch (v.kind) {
                case RegistryValue::Kind::Text:
                    if (v.text.find(u'\n') == std::u16string::npos) {
                        text += Quoted(v.text);
                    } else {
                        // A line end only fits the hex form (a hex(2) value may hold one).
                        text += HexText(v.text);
                    }
                    break;
                case RegistryValue::Kind::Number: {
                    static const char16_t digits[] = u"0123456789abcdef";
                    text += u"dword:";
                    for (int shift = 28; shift >= 0; shift -= 4)
                        text += digits[(v.number >> shift) & 15];
                    break;
                }
                case RegistryValue::Kind::Other:
                    text += u"hex:01,02";
                    break;
            }
            text += u"\r\n";
        }
        text += u"\r\n";
    }
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

bool SameValue(const RegistryValue& a, const RegistryValue& b) {
    if (a.name != b.name || a.kind != b.kind) return false;
    if (a.kind == RegistryValue::Kind::Text) return a.text == b.text;
    if (a.kind == RegistryValue::Kind::Number) return a.number == b.number;
    return true;
}

bool SameDocument(const Document& a, const Document& b) {
    if (a.Keys().size() != b.Keys().size()) return false;
    for (size_t i = 0; i < a.Keys().size(); ++i) {
        const Key& x = a.Keys()[i];
        const Key& y = b.Keys()[i];
        if (x.root != y.root || x.path != y.path || x.values.size() != y.values.size())
            return false;
        for (size_t j = 0; j < x.values.size(); ++j) {
            if (!SameValue(x.values[j], y.values[j])) return false;
        }
    }
    return true;
}

void CheckFolding(const std::u16string& a, const std::u16string& b) {
    using platform::text::EqualsNoCase;
    using platform::text::Folded;
    FUZZ_CHECK(kName, EqualsNoCase(a, b) == (Folded(a) == Folded(b)),
               "the no-case comparison and the folded texts disagree");
    FUZZ_CHECK(kName, Folded(Folded(a)) == Folded(a), "folding twice changes a folded text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return -1;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Document doc = Document::Parse(bytes);
    const auto& keys = doc.Keys();
    if (keys.size() > 400) return 0;  // the pairwise checks below are quadratic
    for (size_t i = 0; i < keys.size(); ++i) {
        const Key& key = keys[i];
        FUZZ_CHECK(kName, doc.Find(key.root, key.path) == &key,
                   "a key is not found under its path");
        FUZZ_CHECK(kName, doc.Exists(key.root, key.path), "a key does not exist");
        FUZZ_CHECK(kName, key.path.empty() || key.path.back() != u'\\',
                   "a path ends in a separator");
        for (size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[j].root != key.root) continue;
            CheckFolding(key.path, keys[j].path);
            FUZZ_CHECK(kName, !platform::text::EqualsNoCase(key.path, keys[j].path),
                       "two keys of the same path");
        }
        for (size_t a = 0; a < key.values.size() && a < 200; ++a) {
            for (size_t b = a + 1; b < key.values.size() && b < 200; ++b) {
                FUZZ_CHECK(kName,
                           !platform::text::EqualsNoCase(key.values[a].name, key.values[b].name),
                           "two values of the same name in a key");
            }
        }
    }
    if (!Writable(doc)) return 0;
    const Document again = Document::Parse(Write(doc));
    FUZZ_CHECK(kName, SameDocument(doc, again), "the document written out reads back otherwise");
    return 0;
}
