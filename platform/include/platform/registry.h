// Read-only access to the registry.
// Windows: the real registry, 32-bit view. Elsewhere: a text file in the Windows .reg format
// (the file named by TAVRIX_REGISTRY for both roots, else $XDG_CONFIG_HOME/tavrix/registry.reg for
// HKEY_CURRENT_USER and /etc/tavrix/registry.reg for HKEY_LOCAL_MACHINE). Key paths compare
// without regard to letter case; value names too, as on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

struct RegistryValue {
    enum class Kind { Text, Number, Other };
    std::u16string name;
    Kind kind = Kind::Other;
    std::u16string text;  // Kind::Text
    uint32_t number = 0;  // Kind::Number (REG_DWORD)
};

// An opened key: a snapshot of its values, in the order the registry enumerates them.
class RegistryKey {
  public:
    // Opens `path` (e.g. u"Software\\Kelvaro\\TavrixLBSDrvN8") read-only; nullopt if missing.
    static std::optional<RegistryKey> Open(RegistryRoot root, std::u16string_view path);

    // The value of that name (the empty name is the key's default value), or nullopt.
    std::optional<RegistryValue> Read(std::u16string_view name) const;
    const std::vector<RegistryValue>& Values() const { return values_; }

  private:
    std::vector<RegistryValue> values_;
};

}  // namespace platform
