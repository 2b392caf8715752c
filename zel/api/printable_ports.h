// The list of printable ports that EnumPrintablePorts returns: the system's port names that
// begin with "COM" or "LPT", sorted, packed into one area of the library.
//
// Thread-safety: CPrintablePorts::Enumerate may be called from any thread; calls run one after
// another. The area it hands out is shared by all callers and overwritten by the next call, so
// a caller that keeps the names copies them before anyone calls again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The order of the list: the first three bytes (so every COM name comes before every LPT name),
// then the shorter name, then byte by byte; bytes compare unsigned.
bool PortNameLess(std::string_view a, std::string_view b);

// Whether a port name is listed: its first three characters are exactly "COM" or "LPT".
bool IsPrintablePortName(std::string_view name);

class CPrintablePorts {
  public:
    static constexpr size_t kAreaSize = 65536;

    // The library's one list, for EnumPrintablePorts.
    static CPrintablePorts& Instance();

    // Selects the printable names of `systemPorts` (in their order), sorts them and packs them
    // into the area: first a table of count pointers, then the names, each with its NUL, one
    // after another; pointer i points to name i. Writes the area's address to *list and returns
    // the count; returns 0 and leaves *list alone when there is no name or they do not fit.
    int32_t Enumerate(const std::vector<std::string>& systemPorts, char*** list);

    // The start of the area (for tests: where a successful call points *list).
    const void* Area() const { return m_Area.data(); }

  private:
    std::mutex m_Lock;
    // The names of the last call, and the sum of their lengths plus one each.
    std::vector<std::string> m_PortList;
    size_t m_ByteTotal = 0;
    alignas(alignof(char*)) std::array<unsigned char, kAreaSize> m_Area{};
};
