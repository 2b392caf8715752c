/*
 * Lists the system's COM and LPT ports for a C caller as a table of pointers followed by the
 * names, all in one fixed area owned by a single shared object. The export checks the caller's
 * pointer and fetches the system's names; Enumerate filters, sorts and packs them under a lock.
 * The caller frees nothing, and the list holds until the next successful call overwrites it.
 */
#include "api/printable_ports.h"

#include <algorithm>
#include <cstring>

#include "platform/pointer_probe.h"
#include "platform/printer_ports.h"
#include "zel.h"

bool PortNameLess(std::string_view a, std::string_view b) {
    const auto unsignedLess = [](std::string_view x, std::string_view y) {
        return std::lexicographical_compare(
            x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
                return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
            });
    };
    const std::string_view headA = a.substr(0, 3), headB = b.substr(0, 3);
    if (headA != headB) return unsignedLess(headA, headB);
    // Within one prefix the shorter name goes first, which puts numbers in order: COM2 (4
    // characters) precedes COM10 (5), though plain text order would reverse them.
    if (a.size() != b.size()) return a.size() < b.size();
    return unsignedLess(a, b);
}

bool IsPrintablePortName(std::string_view name) {
    const std::string_view head = name.substr(0, 3);
    return head == "COM" || head == "LPT";
}

CPrintablePorts& CPrintablePorts::Instance() {
    static CPrintablePorts ports;
    return ports;
}

int32_t CPrintablePorts::Enumerate(const std::vector<std::string>& systemPorts, char*** list) {
    const std::lock_guard guard(m_Lock);
    m_PortList.clear();
    m_ByteTotal = 0;
    for (const auto& name : systemPorts) {
        // A name is a C text: it ends at its first NUL.
        const std::string text(name.c_str());
        if (!IsPrintablePortName(text)) continue;
        m_ByteTotal += text.size() + 1;
        m_PortList.push_back(text);
    }
    std::stable_sort(m_PortList.begin(), m_PortList.end(),
                     [](const std::string& a, const std::string& b) { return PortNameLess(a, b); });

    const size_t count = m_PortList.size();
    const size_t tableSize = count * sizeof(char*);
    const size_t total = m_ByteTotal + tableSize;
    // On either return of 0, *list is left unwritten; a list that does not fit is refused whole,
    // not cut.
    if (count == 0 || total > kAreaSize) return 0;

    unsigned char* const area = m_Area.data();
    // Names start right behind the table. With 8-byte pointers, COM1 and COM10 give a table of 16
    // bytes, names at offsets 16 and 21, and a total of 27.
    size_t offset = tableSize;
    for (size_t i = 0; i < count; ++i) {
        char* const name = reinterpret_cast<char*>(area + offset);
        std::memcpy(name, m_PortList[i].c_str(), m_PortList[i].size() + 1);
        std::memcpy(area + i * sizeof(char*), &name, sizeof name);
        offset += m_PortList[i].size() + 1;
    }
    *list = reinterpret_cast<char**>(area);
    return static_cast<int32_t>(count);
}

extern "C" ZEL_EXPORT int32_t ZEL_API EnumPrintablePorts(char*** list) {
    try {
        if (!platform::CanWriteMemory(list, sizeof *list)) return 0;
        const std::vector<std::string> systemPorts = platform::ListPrinterPorts();
        if (systemPorts.empty()) return 0;
        return CPrintablePorts::Instance().Enumerate(systemPorts, list);
    } catch (...) {
        return 0;
    }
}
