/*
 * Orders tty entries so that numbers inside them compare by value, names them COM1 upward, and
 * looks a port up by its name. A COM number is just a position in the sorted list, so it can shift
 * when a device is added or removed.
 */
#include <algorithm>

#include "common/serial_naming.h"
#include "common/text.h"
#include "platform/serial_ports.h"

namespace platform {
namespace serial {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie])) ++ie;
            while (je < b.size() && IsDigit(b[je])) ++je;
            // Compare by value without overflow: skip leading zeros, then the longer is larger.
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // At least one digit is left, so "0" and "00" both become "0". With leading zeros
            // gone, "10" beats "9" by length, and runs of equal length compare as text.
            const auto da = a.substr(is, ie - is), db = b.substr(js, je - js);
            if (da.size() != db.size()) return da.size() < db.size();
            if (da != db) return da < db;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // At least one side is used up here, so the one with nothing left sorts first.
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;  // equal by value ("ttyS01" and "ttyS1"): keep the order strict
}

std::vector<SerialPort> NameTtyDevices(std::vector<std::string> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    // unique removes only neighbours; NaturalLess ranks just identical strings as equal, so the
    // sort has put duplicates side by side.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::vector<SerialPort> ports;
    ports.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        std::u16string name = u"COM";
        for (char c : std::to_string(i + 1)) name += static_cast<char16_t>(c);
        ports.push_back(SerialPort{std::move(name), "/dev/" + entries[i]});
    }
    return ports;
}

}  // namespace serial

// Calls ListSerialPorts on each lookup and takes the first match, ignoring case.
std::optional<SerialPort> FindSerialPort(std::u16string_view name) {
    for (auto& port : ListSerialPorts()) {
        if (text::EqualsNoCase(port.name, name)) return std::move(port);
    }
    return std::nullopt;
}

}  // namespace platform
