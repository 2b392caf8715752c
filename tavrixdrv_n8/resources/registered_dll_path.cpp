/*
 * Finds the text value DLLPath under the settings key, in the user's root first and in the
 * machine's only if that yields nothing.
 */
#include "registered_dll_path.h"

#include "platform/registry.h"
#include "untResource.h"

namespace Resource {
namespace {

RegisteredDLLPath Under(platform::RegistryRoot root) {
    const std::u16string key = std::u16string(RegistrySubKey) + u"\\" + ExtensionName;
    const auto opened = platform::RegistryKey::Open(root, key);
    if (!opened) return {};
    const auto value = opened->Read(u"DLLPath");
    if (!value) return {};
    if (value->kind != platform::RegistryValue::Kind::Text) return {{}, true};
    return {value->text, false};
}

}  // namespace

RegisteredDLLPath ReadRegisteredDLLPath() {
    RegisteredDLLPath found = Under(platform::RegistryRoot::CurrentUser);
    // An empty text falls through to the machine's value; one of another type ends the search.
    if (found.path.empty() && !found.notText) found = Under(platform::RegistryRoot::LocalMachine);
    return found;
}

}  // namespace Resource
