/*
 * Reads a settings file line by line into an UploadSettings. A table pairs each accepted name with
 * the address of its field in the result, so parsing a line comes down to finding the name and
 * storing through the pointer. The first bad line ends the reading with a Failure, and no partial
 * settings are returned.
 */
#include "upload_settings.h"

#include <filesystem>
#include <fstream>

#include "arguments.h"
#include "errors.h"
#include "platform/unicode.h"

namespace tavrixscale {
namespace {

// Strips '\r' too, since the file is opened in binary mode and CRLF lines keep theirs.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

UploadSettings ReadUploadSettings(const std::string& path) {
    std::ifstream in(std::filesystem::path(platform::FromUtf8(path)), std::ios::binary);
    if (!in) throw Failure(path + ": cannot be read");
    UploadSettings s;
    struct Field {
        const char* name;
        int32_t* value;
    };
    const Field fields[] = {
        {"PrefixWeight", &s.product.prefixWeight},
        {"PrefixPiece", &s.product.prefixPiece},
        {"NEtiket", &s.product.etiket},
        {"NBarcode", &s.product.barcode},
        {"FPriceDelim", &s.product.priceDelim},
        {"PLUArticleSelect", &s.pluArticleSelect},
    };
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = Trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        const std::string where = path + ", line " + std::to_string(number) + ": ";
        const size_t eq = text.find('=');
        if (eq == std::string::npos) throw Failure(where + "Name=Value expected");
        const std::string name = Trimmed(text.substr(0, eq));
        const std::string value = Trimmed(text.substr(eq + 1));
        int32_t* target = nullptr;
        // Names match exactly, case included. A name given twice keeps its last value.
        for (const Field& f : fields) {
            if (name == f.name) target = f.value;
        }
        if (!target) throw Failure(where + "unknown setting '" + name + "'");
        // The sign is taken off and put back after parsing: "-5" is parsed as 5 and stored as -5.
        // The bounds passed keep the negation within int32_t.
        const bool negative = !value.empty() && value[0] == '-';
        const auto n = ParseNumber(negative ? value.substr(1) : value, 0, INT32_MAX);
        if (!n) throw Failure(where + "'" + value + "' is not a whole number");
        *target = static_cast<int32_t>(negative ? -*n : *n);
    }
    return s;
}

}  // namespace tavrixscale
