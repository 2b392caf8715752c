// The scale library as the driver sees it: the loaded module and its exports bound by name.
//
// Thread-safety: owned by one driver object and used on the host's thread only.
#pragma once

#include <string>

#include "platform/notify_window.h"
#include "platform/shared_library.h"
#include "zel.h"

struct ZelFunctions {
    // Required: LibraryLoaded needs every one of these.
    decltype(&::Zel_LogSetup) Zel_LogSetup = nullptr;
    decltype(&::Zel_Search) Zel_Search = nullptr;
    decltype(&::Zel_IsDeviceConnected) Zel_IsDeviceConnected = nullptr;
    decltype(&::Zel_CreateDevice) Zel_CreateDevice = nullptr;
    decltype(&::Zel_SetID) Zel_SetID = nullptr;
    decltype(&::Zel_Setup) Zel_Setup = nullptr;
    decltype(&::Zel_DestroyDevice) Zel_DestroyDevice = nullptr;
    decltype(&::Zel_GetConnectionType) Zel_GetConnectionType = nullptr;
    decltype(&::Zel_GetConnectionSettings) Zel_GetConnectionSettings = nullptr;
    decltype(&::Zel_Connect) Zel_Connect = nullptr;
    decltype(&::Zel_Disconnect) Zel_Disconnect = nullptr;
    decltype(&::Zel_IsConnected) Zel_IsConnected = nullptr;
    decltype(&::Zel_IsBusy) Zel_IsBusy = nullptr;
    decltype(&::Zel_GetStatus) Zel_GetStatus = nullptr;
    decltype(&::Zel_ResetFiles) Zel_ResetFiles = nullptr;
    decltype(&::Zel_GetLastFileMask) Zel_GetLastFileMask = nullptr;
    decltype(&::Zel_SendPLU) Zel_SendPLU = nullptr;
    decltype(&::Zel_SendFile) Zel_SendFile = nullptr;
    decltype(&::Zel_GetFile) Zel_GetFile = nullptr;
    // Optional: without it the records of a package go one Zel_SendPLU each.
    decltype(&::Zel_SendPLUs) Zel_SendPLUs = nullptr;
    // Optional: automatic setup falls back to Zel_Search without it.
    decltype(&::Zel_SearchEx) Zel_SearchEx = nullptr;
    // Optional: without them the connected message logs no identification line.
    decltype(&::Zel_GetIDUserString) Zel_GetIDUserString = nullptr;
    decltype(&::Zel_GetIDUserParam) Zel_GetIDUserParam = nullptr;
    // Where the system has no windows (platform::NotifyWindow::NeedsWindowFunctions), the
    // library's own, for the driver's notify window: Zel_CreateMessageWindow,
    // Zel_DestroyMessageWindow, Zel_DispatchMessages. Required there, since without them no
    // completion message could reach the driver.
    platform::WindowFunctions MessageWindows;
};

class ZelLibrary {
  public:
    ZelLibrary() = default;
    // Loads `path` if that file exists and binds the exports.
    explicit ZelLibrary(const std::u16string& path);

    // The library was loaded and every required export was found.
    bool LibraryLoaded() const { return loaded_; }
    bool HasIdentification() const {
        return functions_.Zel_GetIDUserString && functions_.Zel_GetIDUserParam;
    }
    const ZelFunctions& Functions() const { return functions_; }

  private:
    platform::SharedLibrary module_;
    ZelFunctions functions_;
    bool loaded_ = false;
};
