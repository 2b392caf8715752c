// The scale library as the tool uses it: loaded at run time from beside the tool, else from the
// directory of the registry's DLLPath, with the exports it needs bound by name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/notify_window.h"
#include "platform/shared_library.h"
#include "zel.h"

namespace tavrixscale {

struct ZelApi {
    decltype(&::Zel_LogSetup) LogSetup = nullptr;
    decltype(&::Zel_SearchEx) SearchEx = nullptr;
    decltype(&::Zel_IsDeviceConnected2) IsDeviceConnected2 = nullptr;
    decltype(&::Zel_CreateDevice) CreateDevice = nullptr;
    decltype(&::Zel_DestroyDevice) DestroyDevice = nullptr;
    decltype(&::Zel_Setup) Setup = nullptr;
    decltype(&::Zel_Connect) Connect = nullptr;
    decltype(&::Zel_IsConnected) IsConnected = nullptr;
    decltype(&::Zel_GetStatus) GetStatus = nullptr;
    decltype(&::Zel_ResetFiles) ResetFiles = nullptr;
    decltype(&::Zel_GetLastFileMask) GetLastFileMask = nullptr;
    decltype(&::Zel_SendPLU) SendPLU = nullptr;
    decltype(&::Zel_SendFile) SendFile = nullptr;
    decltype(&::Zel_GetFile) GetFile = nullptr;
    decltype(&::Wis_GetConfig) GetConfig = nullptr;
    decltype(&::Wis_SetConfig) SetConfig = nullptr;
    // Where the system has no windows of its own, the library's (platform::NotifyWindow).
    platform::WindowFunctions MessageWindows;
};

class ZelLibrary {
  public:
    // Loads the library; throws Failure naming the places looked in when it is in none, or the
    // export that is missing.
    ZelLibrary();
    const ZelApi& Api() const { return api_; }
    // The file that was loaded (UTF-8).
    const std::string& Path() const { return path_; }

  private:
    platform::SharedLibrary module_;
    ZelApi api_;
    std::string path_;
};

// Texts to and from the library, which speaks the ANSI code page; the tool speaks UTF-8.
std::string ToLibraryText(std::string_view utf8);
std::string FromLibraryText(std::string_view ansi);

}  // namespace tavrixscale
