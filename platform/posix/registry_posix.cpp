#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/reg_file.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "posix/fd.h"

namespace platform {
namespace {

std::string NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The .reg file that stands for this root, or empty when there is none to look at.
std::string RegistryFile(RegistryRoot root) {
    if (std::string one = NonEmptyEnv("TAVRIX_REGISTRY"); !one.empty()) return one;
    if (root == RegistryRoot::LocalMachine) return "/etc/tavrix/registry.reg";
    std::string config = NonEmptyEnv("XDG_CONFIG_HOME");
    if (config.empty()) {
        const std::string home = NonEmptyEnv("HOME");
        if (home.empty()) return {};
        config = home + "/.config";
    }
    return config + "/tavrix/registry.reg";
}

// The whole file; empty when it is missing or unreadable, which reads as "no keys".
std::string ReadAll(const std::string& path) {
    posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {};
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            return out;
        } else if (errno != EINTR) {
            return {};
        }
    }
}

}  // namespace

std::optional<RegistryKey> RegistryKey::Open(RegistryRoot root, std::u16string_view path) {
    const std::string file = RegistryFile(root);
    if (file.empty()) return std::nullopt;
    // Read afresh every time: the file is the user's to edit while we run.
    const auto doc = regfile::Document::Parse(ReadAll(file));
    if (!doc.Exists(root, path)) return std::nullopt;
    RegistryKey key;
    if (const auto* found = doc.Find(root, path)) key.values_ = found->values;
    return key;
}

}  // namespace platform
