/*
 * Builds a quoted JSON string byte by byte, using short escapes for the common characters and
 * numeric ones for the other control characters.
 */
#include "json_quote.h"

#include <cstdio>

namespace tooljson {

std::string JsonQuote(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Tested on the unsigned value, since a signed char would make UTF-8 bytes look
                // smaller than 0x20.
                if (u < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", u);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tooljson
