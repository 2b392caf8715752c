// The goods table through UploadGoods's whole path, as the host drives it: the XML text, its
// Record elements, the products, their PLU records and the records' check. One add-in object
// runs in emulator mode (PortType 9, nothing sent); a second one, connected through the
// recording stand-in of the scale library, hands every record to Zel_SendPLU, where the stand-in
// records exactly the bytes it was given. Properties: every record that passes the check is
// exactly the record of its goods fields laid out again here byte by byte (key, size, prefix,
// price, code, shelf life, texts in the ANSI code page and the length byte), and it is all that
// Zel_SendPLU reads; records are sent in table order until the first that fails, and that
// failure is the one the layout predicts (a missing attribute or a bad boolean, a record too
// large, or a text longer than its length byte can count); both modes agree on the result and
// on what GetLastError tells.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "addin_host.h"
#include "fuzz_input.h"
#include "goods_table.h"
#include "platform/codepage.h"
#include "platform/xml_document.h"
#include "plu_record.h"
#include "v8napi/failure.h"

namespace {

constexpr const char* kName = "goods";
using v8host::Value;

// Kept to the end of the process: the stand-in's own statics go first at exit.
v8host::HostSession* g_emulator = nullptr;
v8host::HostSession* g_connected = nullptr;

struct Settings {
    int32_t priceDelim = 2;
    int32_t articleSelect = 0;
    int32_t prefixWeight = 21;
    int32_t prefixPiece = 20;
    int32_t etiket = 1;
    int32_t barcode = 1;
};

void Set(v8host::HostSession& host, const char16_t* name, Value value) {
    const v8host::CallResult r = host.Call(u"SetParameter", {Value::WStr(name), value});
    FUZZ_CHECK(kName, r.called && r.ok && r.ret == Value::Bool(true), "SetParameter refused");
}

void Apply(v8host::HostSession& host, const Settings& s) {
    Set(host, u"FPriceDelim", Value::Int32(s.priceDelim));
    Set(host, u"PLUArticleSelect", Value::Int32(s.articleSelect));
    Set(host, u"PrefixWeight", Value::Int32(s.prefixWeight));
    Set(host, u"PrefixPiece", Value::Int32(s.prefixPiece));
    Set(host, u"NEtiket", Value::Int32(s.etiket));
    Set(host, u"NBarcode", Value::Int32(s.barcode));
}

Value Connect(v8host::HostSession& host, int32_t portType) {
    Set(host, u"PortType", Value::Int32(portType));
    Set(host, u"IP", Value::WStr(u"127.0.0.1"));
    Set(host, u"TCPPort", Value::WStr(u"5001"));
    Set(host, u"Timeout", Value::Int32(0));
    const v8host::CallResult open = host.Call(u"Open", {Value::Empty()});
    if (!(open.ok && open.ret == Value::Bool(true))) {
        std::fprintf(stderr, "goods: Open failed in mode %d\n", portType);
        std::abort();
    }
    return open.params[0];
}

Value g_emulatorId;
Value g_connectedId;

// One character of a text in the record: its ANSI byte, '?' where it has none of one byte.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        size_t units = 1;
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            units = 2;
        }
        const std::string one = platform::ToAnsi(std::u16string_view(text).substr(i, units));
        out.push_back(one.size() == 1 ? static_cast<uint8_t>(one[0]) : '?');
        i += units - 1;
    }
}

size_t Characters(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    PutText(bytes, text);
    return bytes.size();
}

void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The record of a product, from the layout: nothing of the add-in's packing is used.
std::vector<uint8_t> Layout(const TProduct& p, const Settings& s) {
    std::vector<uint8_t> r;
    PutLe(r, static_cast<uint32_t>(s.articleSelect == 1 ? p.code : p.plu), 4);
    PutLe(r, static_cast<uint32_t>(p.size), 2);
    PutLe(r, 0, 2);
    r.push_back(static_cast<uint8_t>(p.etikettype));
    r.push_back(static_cast<uint8_t>(p.barcoetipe));
    r.push_back(static_cast<uint8_t>(p.prefix));
    PutLe(r, static_cast<uint32_t>(p.price), 4);
    PutLe(r, 0, 4);  // tare
    PutLe(r, static_cast<uint32_t>(p.code), 4);
    PutLe(r, 0, 6);  // the date of 30 December 1899: before 1900
    PutLe(r, static_cast<uint64_t>(static_cast<int64_t>(p.dategoden)), 6);
    PutLe(r, 0x20202020, 4);
    PutLe(r, 0, 5);  // group and three zeros
    for (const std::u16string* text : {&p.name, &p.sostav}) {
        std::vector<uint8_t> bytes;
        PutText(bytes, *text);
        r.push_back(static_cast<uint8_t>(bytes.size()));
        r.insert(r.end(), bytes.begin(), bytes.end());
        r.push_back(0x0D);
        r.push_back(0x00);
    }
    r.push_back(0x00);  // the empty message
    r.push_back(0x0D);
    r.push_back(static_cast<uint8_t>(r.size() & 0xFF));
    return r;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The records Zel_SendPLU was given, as hex, each checked against its size argument.
std::vector<std::string> SentRecords(const std::string& calls) {
    std::vector<std::string> records;
    size_t at = 0;
    while ((at = calls.find("Zel_SendPLU|", at)) != std::string::npos) {
        const size_t end = calls.find('\n', at);
        const std::string line = calls.substr(at, end - at);
        at = end;
        const size_t a = line.find('|', 12);
        const size_t b = line.rfind('|');
        FUZZ_CHECK(kName, a != std::string::npos && b > a, "a Zel_SendPLU line without its fields");
        const std::string hex = line.substr(a + 1, b - a - 1);
        FUZZ_CHECK(kName, std::to_string(hex.size() / 2) == line.substr(b + 1),
                   "Zel_SendPLU's size is not the record's length");
        records.push_back(hex);
    }
    return records;
}

// Depth and width a mutation of bytes seldom reaches: the text "count \1 p \1 a \1 m \1 b \1 s"
// (count: three decimal digits of thousands) stands for p + a * n + m + b * n + s, n = count *
// 1000 at most, the whole at most 1 MB, with every '#' of a repeated part replaced by the
// repetition's number. So "<Table><Record ...>", "<G>", "", "</G>", "</Record></Table>" nest n
// elements inside a record, and an attribute a#="1" as `a` makes a record n attributes wide.
void Repeat(std::string& out, const std::string& part, size_t n) {
    if (part.find('#') == std::string::npos) {
        for (size_t i = 0; i < n; ++i) out += part;
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        for (const char c : part) {
            if (c == '#') {
                out += std::to_string(i);
            } else {
                out += c;
            }
        }
    }
}

std::string Expanded(const std::string& text) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '\1' && parts.size() < 6) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    parts.resize(6);
    size_t n = 0;
    for (const char c : parts[0].substr(0, 3)) {
        if (c >= '0' && c <= '9') n = n * 10 + static_cast<size_t>(c - '0');
    }
    n *= 1000;
    const size_t fixed = parts[1].size() + parts[3].size() + parts[5].size();
    // A number in place of '#' adds up to six characters.
    const size_t marks = static_cast<size_t>(std::count(parts[2].begin(), parts[2].end(), '#') +
                                             std::count(parts[4].begin(), parts[4].end(), '#'));
    const size_t each = parts[2].size() + parts[4].size() + 6 * marks;
    constexpr size_t kMax = 1u << 20;
    if (each > 0 && fixed < kMax) n = std::min(n, (kMax - fixed) / each);
    std::string out = parts[1];
    out.reserve(fixed + n * each);
    Repeat(out, parts[2], n);
    out += parts[3];
    Repeat(out, parts[4], n);
    out += parts[5];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::PrepareAddinEnvironment(fuzz::WorkDir(kName));
    g_emulator = fuzz::StartAddin(kName).release();
    g_connected = fuzz::StartAddin(kName).release();
    g_emulatorId = Connect(*g_emulator, 9);
    g_connectedId = Connect(*g_connected, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    fuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    Settings s;
    const int32_t delims[] = {0, 1, 2, 3, 7};
    s.priceDelim = delims[choice % 5];
    const int32_t selects[] = {0, 1, 5};
    s.articleSelect = selects[(choice / 5) % 3];
    s.prefixWeight = static_cast<int8_t>(in.Byte());
    s.prefixPiece = static_cast<int8_t>(in.Byte());
    s.etiket = in.Byte() * 3 - 1;
    s.barcode = in.Byte();
    const std::vector<uint8_t> rest = in.Rest();
    std::string text(rest.begin(), rest.end());
    if (choice & 0x40) text = Expanded(text);
    const std::u16string table = platform::FromUtf8(text);
    const std::u16string status = (choice & 0x80) ? u"Last" : u"package";

    // What the upload must do, from the table's records and the layout.
    const platform::XmlSelection selection = platform::SelectXmlElements(table, u"/Table/Record");
    const goods::ProductSettings productSettings{s.prefixWeight, s.prefixPiece, s.etiket, s.barcode,
                                                 s.priceDelim};
    std::vector<std::string> expected;
    bool fails = selection.elements.empty();
    for (size_t i = 0; i < selection.elements.size() && !fails; ++i) {
        TProduct product;
        try {
            product = goods::ProductFromRecord(selection.elements[i], i + 1, productSettings);
        } catch (const TV8Failure&) {
            fails = true;
            break;
        }
        const size_t n1 = Characters(product.name);
        const size_t n2 = Characters(product.sostav);
        FUZZ_CHECK(kName, product.size == static_cast<int32_t>(n1 + n2 + 47),
                   "the product's size is not its texts' length plus 47");
        // The record's check, from the layout: a size the scale cannot take, or a text longer
        // than its length byte (the packing stops there, so the record is short of its size).
        if ((product.size & 0xFFFF) > 1024 || product.size > 1024 || n1 > 255 || n2 > 255) {
            fails = true;
            break;
        }
        expected.push_back(Hex(Layout(product, s)));
    }

    Apply(*g_emulator, s);
    Apply(*g_connected, s);
    fuzz::ClearStandInLog();
    const v8host::CallResult emulated =
        g_emulator->Call(u"UploadGoods", {g_emulatorId, Value::WStr(table), Value::WStr(status)});
    FUZZ_CHECK(kName, fuzz::ReadStandInLog().find("Zel_SendPLU") == std::string::npos,
               "the emulator sent a record");
    const v8host::CallResult sent =
        g_connected->Call(u"UploadGoods", {g_connectedId, Value::WStr(table), Value::WStr(status)});
    for (const v8host::CallResult* r : {&emulated, &sent}) {
        FUZZ_CHECK(kName, r->called && r->ok && r->errors.empty() && r->problems.empty(),
                   "UploadGoods failed as the host sees it");
        FUZZ_CHECK(kName, r->ret == Value::Bool(!fails), "UploadGoods' result is not the layout's");
    }
    const std::vector<std::string> records = SentRecords(fuzz::ReadStandInLog());
    FUZZ_CHECK(kName, records.size() == expected.size(),
               "records sent: " + std::to_string(records.size()) + ", expected " +
                   std::to_string(expected.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        FUZZ_CHECK(kName, records[i] == expected[i],
                   "record " + std::to_string(i + 1) + " is not its goods fields:\n sent     " +
                       records[i] + "\n expected " + expected[i]);
    }
    if (fails) {
        const v8host::CallResult a = g_emulator->Call(u"GetLastError", {Value::Empty()});
        const v8host::CallResult b = g_connected->Call(u"GetLastError", {Value::Empty()});
        FUZZ_CHECK(kName, a.ret == b.ret && a.params == b.params,
                   "the emulator and the connected object tell different failures");
        FUZZ_CHECK(kName, a.ret.integer != 0, "a failed upload with GetLastError 0");
    }
    return 0;
}
