/*
 * Lists the serial ports' names, converted to the ANSI code page, followed by the names
 * NameParallelDevices gives to the parport devices found in /dev.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "common/printer_naming.h"
#include "platform/codepage.h"
#include "platform/printer_ports.h"
#include "platform/serial_ports.h"

namespace platform {
namespace {

constexpr char kDev[] = "/dev/";

// The entries of /dev that are character devices named parport*: the parallel ports the
// kernel's ppdev driver offers.
std::vector<std::string> ParallelDeviceEntries() {
    std::vector<std::string> entries;
    struct CloseDir {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir(kDev));
    // A /dev that cannot be opened counts as having no parallel ports, so the serial names are
    // still listed.
    if (!dir) return entries;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.rfind("parport", 0) != 0) continue;
        struct stat st {};
        // stat follows links, so a link to a character device counts too; an entry that cannot be
        // examined is skipped.
        if (::stat((kDev + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            entries.push_back(name);
        }
    }
    return entries;
}

}  // namespace

std::vector<std::string> ListPrinterPorts() {
    std::vector<std::string> names;
    for (const auto& port : ListSerialPorts()) names.push_back(ToAnsi(port.name));
    for (auto& lpt : printer::NameParallelDevices(ParallelDeviceEntries())) {
        names.push_back(std::move(lpt));
    }
    return names;
}

}  // namespace platform
