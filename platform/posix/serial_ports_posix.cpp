#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/serial_naming.h"
#include "platform/registry.h"
#include "platform/serial_ports.h"
#include "platform/unicode.h"

namespace platform {
namespace {

constexpr char kSysTty[] = "/sys/class/tty/";

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsSerial8250(const std::string& dir, const std::string& entry) {
    if (entry.rfind("ttyS", 0) == 0) return true;
    char target[PATH_MAX];
    const ssize_t n = ::readlink((dir + "/device/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string driver(target, static_cast<size_t>(n));
    return driver.size() >= 10 && driver.compare(driver.size() - 10, 10, "serial8250") == 0;
}

// Entries without a device link are virtual (consoles, pseudo terminals). The serial8250 driver
// makes ttyS0..3 whether or not a UART is there; those without one have port type 0 (unknown).
bool HasHardware(const std::string& entry) {
    const std::string dir = kSysTty + entry;
    if (!PathExists(dir + "/device")) return false;
    if (!IsSerial8250(dir, entry)) return true;
    std::ifstream type(dir + "/type");
    int value = 0;
    return type >> value && value != 0;
}

std::vector<SerialPort> FromSys() {
    std::vector<std::string> entries;
    struct CloseDir {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir(kSysTty));
    if (!dir) return {};
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (HasHardware(name)) entries.push_back(name);
    }
    return serial::NameTtyDevices(std::move(entries));
}

}  // namespace

std::vector<SerialPort> ListSerialPorts() {
    // As on Windows, a SERIALCOMM key says which ports there are; here the value name is the
    // device path and the data its COM name.
    if (const auto key =
            RegistryKey::Open(RegistryRoot::LocalMachine, u"HARDWARE\\DEVICEMAP\\SERIALCOMM")) {
        std::vector<SerialPort> ports;
        for (const auto& v : key->Values()) {
            if (v.kind != RegistryValue::Kind::Text || v.text.empty() || v.name.empty()) continue;
            ports.push_back(SerialPort{v.text, ToUtf8(v.name)});
        }
        return ports;
    }
    return FromSys();
}

}  // namespace platform
