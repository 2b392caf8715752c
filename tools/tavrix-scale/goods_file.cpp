/*
 * Reads a goods table into one list of entries, whether it came as XML or CSV. ReadGoodsFile loads
 * the bytes, has Decode turn them into UTF-16, and only then picks the format, so both parsers
 * work on the same kind of text. For CSV, the separator is chosen from the first line, CsvRows
 * splits the text, and ReadCsv pairs each field with its header name. A bad data row becomes an
 * entry with an error, while a bad header or malformed XML ends the whole read with a Failure.
 */
#include "goods_file.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "errors.h"
#include "platform/codepage.h"
#include "platform/unicode.h"

namespace tavrixscale {
namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

std::u16string Decode(const std::string& bytes, std::string* encoding) {
    // The UTF-16 mark is tested first because its bytes can never occur in UTF-8.
    if (bytes.size() >= 2 && (bytes[0] == '\xFF' && bytes[1] == '\xFE')) {
        *encoding = "UTF-16";
        std::u16string text;
        // Low byte first: 0x16 0x04 gives U+0416. An odd byte at the end is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          static_cast<uint8_t>(bytes[i + 1]) << 8);
        }
        return text;
    }
    if (bytes.rfind(kUtf8Mark, 0) == 0) {
        *encoding = "UTF-8";
        return platform::FromUtf8(std::string_view(bytes).substr(3));
    }
    // The code page is the last resort, since bytes alone cannot prove it, while text in it rarely
    // passes as UTF-8.
    if (IsUtf8(bytes)) {
        *encoding = "UTF-8";
        return platform::FromUtf8(bytes);
    }
    *encoding = "Windows-1251";
    return platform::FromAnsi(bytes);
}

// The separator of a CSV file: whichever of ';', ',' and tab its header row holds most of.
char16_t Separator(std::u16string_view header) {
    char16_t best = u',';
    size_t most = 0;
    for (const char16_t candidate : {u';', u',', u'\t'}) {
        size_t n = 0;
        bool quoted = false;
        for (const char16_t c : header) {
            if (c == u'"') quoted = !quoted;
            n += !quoted && c == candidate;
        }
        // A tie keeps the earlier candidate, semicolon before comma before tab; a header with none
        // of them gets the comma.
        if (n > most) {
            most = n;
            best = candidate;
        }
    }
    return best;
}

struct CsvRow {
    size_t line = 0;  // of its first character
    std::vector<std::u16string> fields;
    std::string error;
};

// Splits the text into rows of fields: quotes may hold separators, line ends and doubled quotes.
std::vector<CsvRow> CsvRows(std::u16string_view text, char16_t separator) {
    std::vector<CsvRow> rows;
    size_t line = 1;
    size_t i = 0;
    while (i < text.size()) {
        CsvRow row;
        row.line = line;
        std::u16string field;
        // wasQuoted stays set after the closing quote until the next separator, which is how stray
        // text behind it is noticed. blank stays true only for a line without characters of its
        // own.
        bool quoted = false, wasQuoted = false, blank = true;
        for (; i < text.size(); ++i) {
            const char16_t c = text[i];
            if (quoted) {
                // This test must come before the closing one: in "a""b" the pair adds one quote
                // and the field becomes a"b.
                if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else if (c == u'"') {
                    quoted = false;
                } else {
                    if (c == u'\n') ++line;
                    field += c;
                }
                continue;
            }
            // Dropping the carriage return makes CRLF and LF files read alike; inside quotes it is
            // kept.
            if (c == u'\r') continue;
            if (c == u'\n') break;
            blank = false;
            // A quote opens a quoted field only at the field's start; later in an unquoted field
            // it is plain text.
            if (c == u'"' && field.empty() && !wasQuoted) {
                quoted = wasQuoted = true;
            } else if (c == separator) {
                row.fields.push_back(std::move(field));
                field.clear();
                wasQuoted = false;
            } else if (wasQuoted) {
                row.error = "text after a closing quote";
            } else {
                field += c;
            }
        }
        if (quoted) row.error = "a quote that is not closed";
        // The last field has no separator after it, so it is added here.
        row.fields.push_back(std::move(field));
        ++line;
        ++i;  // the line end
        if (!blank || !row.error.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

GoodsFile ReadCsv(std::u16string_view text) {
    GoodsFile file;
    file.format = GoodsFile::Format::Csv;
    const size_t firstEnd = text.find(u'\n');
    const std::vector<CsvRow> rows = CsvRows(
        text,
        Separator(text.substr(0, firstEnd == std::u16string_view::npos ? text.size() : firstEnd)));
    if (rows.empty()) throw Failure("the CSV file has no header row");
    const CsvRow& header = rows[0];
    if (!header.error.empty()) {
        // Without a sound header no field can be named, so this error is not left to a single
        // entry.
        throw Failure("line " + std::to_string(header.line) + ": " + header.error);
    }
    for (size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        GoodsEntry entry;
        entry.line = row.line;
        if (!row.error.empty()) {
            entry.error = row.error;
        } else if (row.fields.size() != header.fields.size()) {
            entry.error = std::to_string(row.fields.size()) + " fields where the header has " +
                          std::to_string(header.fields.size());
        } else {
            for (size_t f = 0; f < row.fields.size(); ++f) {
                entry.record.attributes.push_back({header.fields[f], row.fields[f]});
            }
        }
        file.entries.push_back(std::move(entry));
    }
    return file;
}

bool EndsWithXml(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".xml";
}

}  // namespace

bool IsUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        size_t more = 0;
        uint32_t lowest = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            more = 1;
            lowest = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2;
            lowest = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3;
            lowest = 0x10000;
        } else {
            return false;
        }
        // i + more is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text fails here.
        if (i + more >= bytes.size()) return false;
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
        // further bytes. So 0xD0 0x96 gives 0x10, then 0x10 << 6 | 0x16 = 0x416.
        uint32_t code = b & (0x3F >> more);
        for (size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<uint8_t>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            code = code << 6 | (c & 0x3F);
        }
        // Refuses overlong forms (0xC0 0x80 decodes to 0, below 0x80), values beyond Unicode and
        // surrogate halves.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

GoodsFile ReadGoodsFile(const std::string& path) {
    std::ifstream in(std::filesystem::path(platform::FromUtf8(path)), std::ios::binary);
    if (!in) throw Failure(path + ": cannot be read");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string encoding;
    const std::u16string text = Decode(bytes, &encoding);
    // Leading blanks and a byte order mark are skipped, so that they do not hide the '<' of an XML
    // file.
    const size_t first = text.find_first_not_of(u" \t\r\n\xFEFF");
    const bool xml = EndsWithXml(path) || (first != std::u16string::npos && text[first] == u'<');
    GoodsFile file;
    if (xml) {
        const platform::XmlSelection table = platform::SelectXmlElements(text, u"/Table/Record");
        if (!table.parsed) {
            throw Failure(path + ": not well-formed XML (" + platform::ToUtf8(table.error) + ")");
        }
        for (size_t i = 0; i < table.elements.size(); ++i) {
            file.entries.push_back({i + 1, table.elements[i], {}});
        }
    } else {
        file = ReadCsv(text);
    }
    // Set last, because ReadCsv's result replaces the whole object.
    file.encoding = encoding;
    return file;
}

}  // namespace tavrixscale
