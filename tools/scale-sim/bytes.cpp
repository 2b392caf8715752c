/*
 * Converts between raw bytes and the text a user types or reads: hex strings, little-endian
 * fields, command names and bounded numbers. Parsers return nullopt on bad text rather than a
 * partial result. ParseCommand looks through the same name table as CommandName and falls back on
 * ParseUnsigned, so whatever CommandName prints can be read back.
 */
#include "bytes.h"

#include <cctype>
#include <cstdio>

#include "sim_commands.h"

namespace scalesim {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == '-' || c == ',';
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // toupper is undefined for negative values other than EOF, hence the casts.
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ToHex(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out;
}

std::optional<Bytes> ParseHex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    Bytes out;
    size_t i = 0;
    while (i < text.size()) {
        // Separators are skipped only between pairs: "12:3f" gives two bytes, while "1 23" fails
        // because the blank stands where a digit is due.
        if (IsSeparator(text[i])) {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// The caller must make sure that two bytes are there; no size is checked.
uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadLe32(const uint8_t* p) {
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 as an int would reach
    // the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void AppendLe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

std::string CommandName(uint8_t code) {
    for (const auto& c : kNamedCommands) {
        if (c.code == code) return c.name;
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(code));
    return text;
}

std::optional<uint8_t> ParseCommand(std::string_view text) {
    for (const auto& c : kNamedCommands) {
        if (EqualNoCase(text, c.name)) return c.code;
    }
    const auto n = ParseUnsigned(text, 0xFF);
    if (!n) return std::nullopt;
    return static_cast<uint8_t>(*n);
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const int d = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        // A digit above max is refused first, so that max - d below cannot wrap.
        if (d < 0 || uint64_t(d) > max) return std::nullopt;
        // Tests the next step before taking it, so value never overflows. With max 255 in decimal,
        // 25 then 5 passes as 25 <= 250 / 10, while 25 then 6 fails as 25 > 249 / 10 = 24.
        if (value > (max - uint64_t(d)) / uint64_t(base)) return std::nullopt;
        value = value * uint64_t(base) + uint64_t(d);
    }
    return value;
}

}  // namespace scalesim
