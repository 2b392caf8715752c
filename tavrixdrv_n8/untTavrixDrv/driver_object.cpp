// Making and destroying the driver object, loading the scale library, and registering the class.
#include <string>
#include <utility>

#include "TavrixDrv.h"
#include "host_dispatch.h"
#include "platform/shared_library.h"
#include "platform/system.h"
#include "registered_dll_path.h"
#include "untResource.h"
#include "v8napi/class_registry.h"
#include "v8napi/failure.h"
#include "v8napi/operation_log.h"

namespace {

// The directory of the scale library, as a prefix: the registry's DLLPath, else the directory of
// the add-in itself, never the process's current directory, where any folder the host happens to
// run in could plant a library.
std::u16string ReadDLLPath() {
    Resource::RegisteredDLLPath registered = Resource::ReadRegisteredDLLPath();
    if (registered.notText) throw TV8Failure(u"DLLPath is not a text value");
    if (registered.path.empty()) {
        return platform::ModuleDirectory(reinterpret_cast<const void*>(&ReadDLLPath));
    }
    return std::move(registered.path);
}

bool IsBlankOrControl(char16_t c) {
    return c <= u' ';
}

}  // namespace

T_TavrixLBSDrv::T_TavrixLBSDrv(DriverFace face) : face_(face) {
    SetLogDir({});
    DLLPath = ReadDLLPath();
    zel_ = std::make_unique<ZelLibrary>(DLLPath + platform::ZelLibraryFileName());
    CurrentDevice = 0;
    // Where the system has no windows, the library's own; a library without them is not loaded.
    const platform::WindowFunctions* libraryWindows =
        zel_->LibraryLoaded() ? &zel_->Functions().MessageWindows : nullptr;
    NotifyWindow = std::make_unique<platform::NotifyWindow>(
        [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            // wParam carries a signed 32-bit code, whatever the width of the word.
            const auto result = static_cast<int32_t>(wParam);
            const auto device = static_cast<uint32_t>(lParam);
            switch (message) {
                case WM_ZEL_CONNECTED:
                    OnZelConnected(result, device);
                    return true;
                case WM_ZEL_RESETFILES:
                    OnZelResetFiles(result, device);
                    return true;
                case WM_ZEL_SEARCH:
                    OnZelSearch(wParam, lParam);
                    return true;
                default:
                    return false;
            }
        },
        libraryWindows);
    if (Current()) ApplyPageDefaults();
}

// What has arrived is handled while the object is whole; then the window goes, so no message
// reaches a half-destroyed object; then the library, which the window's functions belong to.
T_TavrixLBSDrv::~T_TavrixLBSDrv() {
    if (NotifyWindow) NotifyWindow->DispatchPending();
    NotifyWindow.reset();
    // The library's exchange log is the process's: it ends with the object that began it.
    if (libraryLogOn_ && LibraryLoaded()) Zel().Functions().Zel_LogSetup("");
    zel_.reset();
}

std::u16string T_TavrixLBSDrv::GetDefaultDir() {
    std::u16string dir = platform::GetEnvironment(u"LOCALAPPDATA").value_or(u"");
    size_t begin = 0;
    size_t end = dir.size();
    while (begin < end && IsBlankOrControl(dir[begin])) ++begin;
    while (end > begin && IsBlankOrControl(dir[end - 1])) --end;
    dir = dir.substr(begin, end - begin);
    return dir.empty() ? platform::FallbackDataDirectory() : dir;
}

void T_TavrixLBSDrv::Log(std::u16string_view message) const {
    WriteLog(FDebuge, message);
}

void T_TavrixLBSDrv::RecordFailure(const std::exception& failure, std::u16string_view indent) {
    if (FnError == 0) FnError = kNoCode;
    const auto* own = dynamic_cast<const TV8Failure*>(&failure);
    FErrorDescription = own ? own->message() : GetErrorText(kInternal);
    Log(std::u16string(indent) + FErrorDescription);
}

void T_TavrixLBSDrv::Register() {
    using hostdispatch::Dispatch;
    TClassReg& reg =
        ClassRegistry().RegisterClass([] { return std::make_unique<T_TavrixLBSDrv>(); },
                                      Resource::ExtensionName, Resource::ClassName);
    reg.AddFunc(u"GetVersion", u"ПолучитьНомерВерсии", 0, Dispatch<&T_TavrixLBSDrv::DGetVersion>);
    reg.AddFunc(u"GetDescription", u"ПолучитьОписание", 7,
                Dispatch<&T_TavrixLBSDrv::DGetDescription>);
    reg.AddFunc(u"GetLastError", u"ПолучитьОшибку", 1, Dispatch<&T_TavrixLBSDrv::DGetLastError>);
    reg.AddFunc(u"GetParameters", u"ПолучитьПараметры", 1,
                Dispatch<&T_TavrixLBSDrv::DGetParameters>);
    reg.AddFunc(u"SetParameter", u"УстановитьПараметр", 2,
                Dispatch<&T_TavrixLBSDrv::DSetParameter>);
    reg.AddFunc(u"Open", u"Подключить", 1, Dispatch<&T_TavrixLBSDrv::DOpen>);
    reg.AddFunc(u"Close", u"Отключить", 1, Dispatch<&T_TavrixLBSDrv::DClose>);
    reg.AddFunc(u"DeviceTest", u"ТестУстройства", 2, Dispatch<&T_TavrixLBSDrv::DDeviceTest>);
    reg.AddFunc(u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1,
                Dispatch<&T_TavrixLBSDrv::DGetAdditionalActions>);
    reg.AddFunc(u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1,
                Dispatch<&T_TavrixLBSDrv::DDoAdditionalAction>);
    reg.AddFunc(u"UploadGoods", u"ВыгрузитьТовары", 3, Dispatch<&T_TavrixLBSDrv::DUploadGoods>);
    reg.AddFunc(u"ClearGoods", u"ОчиститьТовары", 1, Dispatch<&T_TavrixLBSDrv::DClearGoods>);
}

namespace {
// Registered when the library loads; the registry itself is made on first use, before this.
// The class of revision 2001 first, as the host's older libraries take the first class.
const bool kRegistered = (T_TavrixLBSDrv::Register(), T_TavrixLBSDrv::RegisterCurrent(), true);
}  // namespace
