/*
 * Finds a registry value by name, ignoring case, and returns a copy or nullopt.
 */
#include "common/text.h"
#include "platform/registry.h"

namespace platform {

std::optional<RegistryValue> RegistryKey::Read(std::u16string_view name) const {
    for (const auto& v : values_) {
        if (text::EqualsNoCase(v.name, name)) return v;
    }
    return std::nullopt;
}

}  // namespace platform
