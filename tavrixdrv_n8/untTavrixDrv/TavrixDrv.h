// T_TavrixLBSDrv: the driver of one label-printing scale as the host's equipment library sees
// it. It keeps the settings the host sends, the last result code and error text, and the scale
// library it loads when it is made.
//
// Thread-safety: none; the host calls it from its one thread, and the completion messages of the
// scale library reach it on that thread through its notify window.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/notify_window.h"
#include "platform/xml_document.h"
#include "v8napi/user_object.h"
#include "zel_library.h"

class T_TavrixLBSDrv : public TV8UserObject {
  public:
    // Message numbers the driver asks the scale library to post.
    static constexpr uint32_t WM_ZEL_CONNECTED = 1026;
    static constexpr uint32_t WM_ZEL_RESETFILES = 1029;
    // The driver's result codes for a failure that has no code of its own, and for a failure
    // inside the driver itself.
    static constexpr int32_t kNoCode = -99;
    static constexpr int32_t kInternal = -98;
    // The PortType of the emulator, which needs no scale.
    static constexpr int32_t kEmulatorPortType = 9;

    // Throws TV8Failure when the registry's "DLLPath" is not a text.
    T_TavrixLBSDrv();
    ~T_TavrixLBSDrv() override;

    // Registers the class and its twelve methods with the process's class registry.
    static void Register();

    // The default working directory: LOCALAPPDATA, else the platform's fallback.
    static std::u16string GetDefaultDir();
    // The text of a result code; empty for a code without one.
    static std::u16string GetErrorText(int32_t code);

    // Host methods.
    bool DGetVersion(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DGetDescription(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DGetLastError(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DGetParameters(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DSetParameter(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DOpen(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DClose(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DDeviceTest(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DGetAdditionalActions(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DDoAdditionalAction(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DUploadGoods(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DClearGoods(V8Variant* RetValue, V8Variant* Params, long ParamCount);

    // Completion messages of the scale library: the result code and the device.
    void OnZelConnected(int32_t result, uint32_t device);
    void OnZelResetFiles(int32_t result, uint32_t device);

    // The session.
    // Checks that the scale answers, makes (or reuses) the device and starts its connection;
    // the result code, also left in FnError. A failure is logged, kept in FErrorDescription,
    // ends the session and gives a code other than 0.
    int32_t Connect();
    // Destroys the session's device: 0, or kNoCode when the library failed.
    int32_t Disconnect();
    // Runs the completion messages that have arrived, where the driver must fetch them itself.
    void BeforeHostCall() override;

    // Settings.
    std::u16string FPortNumber;
    std::u16string FIP;
    std::u16string FTCPPort;
    int32_t FPortType = 0;
    int32_t FBaudRate = 0;
    int32_t FTimeout = 0;
    int32_t FPrefixWeight = 0;
    int32_t FPrefixPiece = 0;
    int32_t FNEtiket = 0;
    int32_t FNBarcode = 0;
    int32_t FPLUArticleSelect = 0;
    int32_t FPriceDelim = 0;
    // Outcome of the last operation.
    int32_t FnError = kNoCode;
    std::u16string FErrorDescription;
    // Documents and values last given to the host.
    std::u16string FTableParameters;
    std::u16string FTableActions;
    int32_t FInterfaceRevision = 0;
    bool FIntegrationLibrary = false;
    bool FMainDriverInstalled = false;
    bool FDebuge = false;
    // PLU records sent since the last Open or Close.
    int32_t _GlobalPLULoad = 0;

    // The scale library and the session, kept per object.
    std::u16string DLLPath;
    uint32_t CurrentDevice = 0;
    bool LibraryLoaded() const { return zel_ && zel_->LibraryLoaded(); }
    const ZelLibrary& Zel() const { return *zel_; }
    uintptr_t NotifyWindowHandle() const { return NotifyWindow ? NotifyWindow->Handle() : 0; }

  private:
    void Log(std::u16string_view message) const;

    // How a host method's log entry ends: not at all, "}", or "True}" / "False}" by the result.
    enum class LogEnd { None, Brace, Outcome };
    // One host method: logs `opening` (unless empty), runs `body`, and ends the log entry as
    // `end` says. A body that returns bool gives the method's result, which goes to RetValue; a
    // void one sets what it returns itself. A failure that escapes the body makes the result
    // false and is recorded (RecordFailure); nothing escapes towards the host.
    template <typename Body>
    bool HostMethod(V8Variant* RetValue, std::u16string_view opening, LogEnd end, Body&& body);
    // Keeps the text of a failure that ended an operation in FErrorDescription (a TV8Failure's
    // own, else the text of kInternal) and logs it after `indent`. A failure without a code of
    // its own must not leave the 0 of an earlier step for GetLastError.
    void RecordFailure(const std::exception& failure, std::u16string_view indent = {});

    // The settings page of GetParameters, into FTableParameters.
    void BuildTableParameters();

    // The goods upload.
    // Packs and checks one Record of the goods table (number: from 1) and sends it to
    // CurrentDevice, or in emulator mode sends nothing; throws TV8Failure when it cannot.
    void UploadRecord(const platform::XmlElement& record, size_t number);

    std::unique_ptr<ZelLibrary> zel_;
    std::unique_ptr<platform::NotifyWindow> NotifyWindow;
};

template <typename Body>
bool T_TavrixLBSDrv::HostMethod(V8Variant* RetValue, std::u16string_view opening, LogEnd end,
                                Body&& body) {
    constexpr bool kHasResult = !std::is_void_v<std::invoke_result_t<Body&>>;
    if (!opening.empty()) Log(opening);
    bool result = false;
    try {
        try {
            if constexpr (kHasResult) {
                result = body();
            } else {
                body();
                result = true;
            }
        } catch (const std::exception& failure) {
            RecordFailure(failure);
        }
    } catch (...) {
        // Any other failure, or one while a failure was recorded, has no text of its own.
    }
    if constexpr (kHasResult) V8SetBool(RetValue, result);
    switch (end) {
        case LogEnd::None:
            break;
        case LogEnd::Brace:
            Log(u"}");
            break;
        case LogEnd::Outcome:
            Log(result ? u"True}" : u"False}");
            break;
    }
    return true;
}
