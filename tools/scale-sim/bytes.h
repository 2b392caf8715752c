// Byte strings, their hex form, little-endian fields and the names of the command codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scalesim {

using Bytes = std::vector<uint8_t>;

// Two lower-case hex digits per byte, nothing between them.
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

// Hex digits in pairs; blanks, ':', '-' and ',' between the pairs are skipped, as is a leading
// "0x". nullopt when a digit is missing or something else is in the way.
std::optional<Bytes> ParseHex(std::string_view text);

uint16_t ReadLe16(const uint8_t* p);
uint32_t ReadLe32(const uint8_t* p);
void AppendLe16(Bytes& out, uint16_t v);
void AppendLe32(Bytes& out, uint32_t v);

// The protocol name of a command code (CMD_TCP_DFILE), or "0xNN" for a code of no name.
std::string CommandName(uint8_t code);

// A command named by its protocol name (letter case ignored) or by its number (decimal or
// 0x hex, 0..255).
std::optional<uint8_t> ParseCommand(std::string_view text);

// A whole unsigned number in decimal or with a 0x prefix in hex, at most `max`.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max);

}  // namespace scalesim
