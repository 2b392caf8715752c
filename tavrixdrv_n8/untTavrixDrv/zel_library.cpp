/*
 * Loads the scale library and fills a table of function pointers from its exports. The constructor
 * does all the work: it checks the file, loads the module, binds each name and sets the loaded
 * flag last, so an early return leaves the flag false and the pointers null. The pointers lead
 * into the module and are usable only while it stays loaded.
 */
#include "zel_library.h"

#include "platform/system.h"

namespace {

template <typename Function>
bool Bind(const platform::SharedLibrary& module, const char* name, Function& target) {
    // The lookup goes by name alone; the pointer type comes from the target, so the declaration
    // must match the real export.
    target = reinterpret_cast<Function>(module.Symbol(name));
    return target != nullptr;
}

}  // namespace

ZelLibrary::ZelLibrary(const std::u16string& path) {
    if (!platform::FileExists(path)) return;
    module_ = platform::SharedLibrary(path);
    if (!module_.Loaded()) return;
    ZelFunctions& f = functions_;
    bool all = true;
    // A missing export clears the flag but does not stop the binding, so some pointers may be set
    // even when LibraryLoaded is false.
    all &= Bind(module_, "Zel_LogSetup", f.Zel_LogSetup);
    all &= Bind(module_, "Zel_Search", f.Zel_Search);
    all &= Bind(module_, "Zel_IsDeviceConnected", f.Zel_IsDeviceConnected);
    all &= Bind(module_, "Zel_CreateDevice", f.Zel_CreateDevice);
    all &= Bind(module_, "Zel_SetID", f.Zel_SetID);
    all &= Bind(module_, "Zel_Setup", f.Zel_Setup);
    all &= Bind(module_, "Zel_DestroyDevice", f.Zel_DestroyDevice);
    all &= Bind(module_, "Zel_GetConnectionType", f.Zel_GetConnectionType);
    all &= Bind(module_, "Zel_GetConnectionSettings", f.Zel_GetConnectionSettings);
    all &= Bind(module_, "Zel_Connect", f.Zel_Connect);
    all &= Bind(module_, "Zel_Disconnect", f.Zel_Disconnect);
    all &= Bind(module_, "Zel_IsConnected", f.Zel_IsConnected);
    all &= Bind(module_, "Zel_IsBusy", f.Zel_IsBusy);
    all &= Bind(module_, "Zel_GetStatus", f.Zel_GetStatus);
    all &= Bind(module_, "Zel_ResetFiles", f.Zel_ResetFiles);
    all &= Bind(module_, "Zel_GetLastFileMask", f.Zel_GetLastFileMask);
    all &= Bind(module_, "Zel_SendPLU", f.Zel_SendPLU);
    all &= Bind(module_, "Zel_SendFile", f.Zel_SendFile);
    all &= Bind(module_, "Zel_GetFile", f.Zel_GetFile);
    // Results are ignored from here: callers must test these pointers for null before use.
    Bind(module_, "Zel_SendPLUs", f.Zel_SendPLUs);
    Bind(module_, "Zel_SearchEx", f.Zel_SearchEx);
    Bind(module_, "Zel_GetIDUserString", f.Zel_GetIDUserString);
    Bind(module_, "Zel_GetIDUserParam", f.Zel_GetIDUserParam);
    if (platform::NotifyWindow::NeedsWindowFunctions()) {
        platform::WindowFunctions& w = f.MessageWindows;
        all &= Bind(module_, "Zel_CreateMessageWindow", w.create);
        all &= Bind(module_, "Zel_DestroyMessageWindow", w.destroy);
        all &= Bind(module_, "Zel_DispatchMessages", w.dispatch);
    }
    loaded_ = all;
}
