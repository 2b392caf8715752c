#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "platform/unicode.h"
#include "test_support.h"

namespace testsupport {

void ApplyRegistryFixture(const std::u16string& regFile) {
    // The registry layer reads this file afresh on every open.
    SetEnv(u"TAVRIX_REGISTRY", regFile);
}

void ApplyVolatileRegistryFixture(const std::u16string& regFile) {
    ApplyRegistryFixture(regFile);
}

void ClearRegistry() {
    SetEnv(u"TAVRIX_REGISTRY", std::nullopt);
    // Lives until the program ends; emptied on every call, since tests write settings into it.
    static const auto config = std::make_unique<TempDir>();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(config->path(), ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
    SetEnv(u"XDG_CONFIG_HOME", config->path());
}

bool RunningUnderWine() {
    return false;
}

void SetEnv(std::u16string_view name, std::optional<std::u16string_view> value) {
    const std::string n = platform::ToUtf8(name);
    if (value) {
        ::setenv(n.c_str(), platform::ToUtf8(*value).c_str(), 1);
    } else {
        ::unsetenv(n.c_str());
    }
}

}  // namespace testsupport
