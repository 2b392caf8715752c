/*
 * Finds the scale library, loads it and fills the table of function pointers that the tool calls
 * through. The constructor does all of it in order: gather the candidate directories, load the
 * first file that exists, then bind the exports. Any failure throws, so a ZelLibrary that exists
 * has its required exports bound. The pointers lead into the loaded module and are usable only
 * while the ZelLibrary that holds it lives.
 */
#include "zel_api.h"

#include <vector>

#include "errors.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "registered_dll_path.h"
#include "untResource.h"

namespace tavrixscale {
namespace {

// As the add-in reads it; a value that is no text names no folder.
std::u16string RegistryDirectory() {
    return Resource::ReadRegisteredDLLPath().path;
}

template <typename Function>
void Bind(const platform::SharedLibrary& module, const char* name, Function& target,
          const std::string& path) {
    // The type comes from the ZelApi field, so the cast is only as right as the declaration in
    // zel.h; a lookup by name checks no signature.
    target = reinterpret_cast<Function>(module.Symbol(name));
    if (!target) throw Failure(path + " has no export " + name);
}

}  // namespace

ZelLibrary::ZelLibrary() {
    const std::u16string file = platform::ZelLibraryFileName();
    // Beside the tool first: a copy of the tool always finds the library it came with.
    std::vector<std::u16string> places = {
        platform::ModuleDirectory(reinterpret_cast<const void*>(&RegistryDirectory))};
    const std::u16string registry = RegistryDirectory();
    if (!registry.empty()) places.push_back(registry);
    std::string tried;
    for (const std::u16string& dir : places) {
        if (dir.empty()) continue;
        // Joined without a separator, so a directory has to end in one.
        const std::u16string path = dir + file;
        if (!tried.empty()) tried += ", ";
        tried += platform::ToUtf8(path);
        if (!platform::FileExists(path)) continue;
        module_ = platform::SharedLibrary(path);
        // The first file found decides: if it exists but does not load, the search stops here
        // rather than going on to the registry's folder.
        if (!module_.Loaded()) throw Failure(platform::ToUtf8(path) + " could not be loaded");
        path_ = platform::ToUtf8(path);
        break;
    }
    // path_ is set only after a successful load, so empty means that no candidate file existed.
    if (path_.empty()) {
        throw Failure(
            "the scale library " + platform::ToUtf8(file) + " was not found (looked for " +
            (tried.empty() ? std::string("nothing") : tried) + "; the registry's DLLPath under " +
            platform::ToUtf8(Resource::RegistrySubKey) + "\\" +
            platform::ToUtf8(Resource::ExtensionName) +
            " of HKEY_CURRENT_USER, else of HKEY_LOCAL_MACHINE, names its folder)");
    }
    ZelApi& a = api_;
    Bind(module_, "Zel_LogSetup", a.LogSetup, path_);
    Bind(module_, "Zel_SearchEx", a.SearchEx, path_);
    Bind(module_, "Zel_IsDeviceConnected2", a.IsDeviceConnected2, path_);
    Bind(module_, "Zel_CreateDevice", a.CreateDevice, path_);
    Bind(module_, "Zel_DestroyDevice", a.DestroyDevice, path_);
    Bind(module_, "Zel_Setup", a.Setup, path_);
    Bind(module_, "Zel_Connect", a.Connect, path_);
    Bind(module_, "Zel_IsConnected", a.IsConnected, path_);
    Bind(module_, "Zel_GetStatus", a.GetStatus, path_);
    Bind(module_, "Zel_ResetFiles", a.ResetFiles, path_);
    Bind(module_, "Zel_GetLastFileMask", a.GetLastFileMask, path_);
    Bind(module_, "Zel_SendPLU", a.SendPLU, path_);
    Bind(module_, "Zel_SendFile", a.SendFile, path_);
    Bind(module_, "Zel_GetFile", a.GetFile, path_);
    Bind(module_, "Wis_GetConfig", a.GetConfig, path_);
    Bind(module_, "Wis_SetConfig", a.SetConfig, path_);
    // Elsewhere these exports are not asked for, and a library without them still loads.
    if (platform::NotifyWindow::NeedsWindowFunctions()) {
        Bind(module_, "Zel_CreateMessageWindow", a.MessageWindows.create, path_);
        Bind(module_, "Zel_DestroyMessageWindow", a.MessageWindows.destroy, path_);
        Bind(module_, "Zel_DispatchMessages", a.MessageWindows.dispatch, path_);
    }
}

// Both conversions go through UTF-16, the form that the platform functions have in common.
std::string ToLibraryText(std::string_view utf8) {
    return platform::ToAnsi(platform::FromUtf8(utf8));
}

std::string FromLibraryText(std::string_view ansi) {
    return platform::ToUtf8(platform::FromAnsi(ansi));
}

}  // namespace tavrixscale
