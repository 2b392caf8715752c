// T_TavrixLBSDrv: the driver of one label-printing scale as the host's equipment library sees
// it. It keeps the settings the host sends, the last result code and error text, and the scale
// library it loads when it is made.
//
// One driver has two faces, each a class of the add-in with its own table of host methods: the
// equipment interface of revision 2001 (class T_TavrixLBSDrv, answering as it always has) and
// that of revision 4005 (its own class name), which adds the XML documents of the current
// equipment library, automatic setup, and reads what the host sends strictly. The face only
// chooses between the two answers where they differ; settings, session, goods upload and error
// state are the same code for both.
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
#include <vector>

#include "platform/notify_window.h"
#include "platform/xml_document.h"
#include "plu_record.h"
#include "v8napi/user_object.h"
#include "zel_library.h"

// The equipment interface revision a driver object answers to.
enum class DriverFace { Revision2001, Revision4005 };

class T_TavrixLBSDrv : public TV8UserObject {
  public:
    // Message numbers the driver asks the scale library to post.
    static constexpr uint32_t WM_ZEL_CONNECTED = 1026;
    static constexpr uint32_t WM_ZEL_RESETFILES = 1029;
    static constexpr uint32_t WM_ZEL_SEARCH = 1030;
    // The driver's result codes for a failure that has no code of its own, and for a failure
    // inside the driver itself.
    static constexpr int32_t kNoCode = -99;
    static constexpr int32_t kInternal = -98;
    // The PortType of the emulator, which needs no scale.
    static constexpr int32_t kEmulatorPortType = 9;
    static constexpr int32_t kTcpPortType = 1;
    // The code of the current face's refusals of what the host sent (ERROR_INVALID_ARG).
    static constexpr int32_t kInvalidArgument = -1;

    // Throws TV8Failure when the registry's "DLLPath" is not a text. The current face starts
    // with the defaults its settings page shows.
    explicit T_TavrixLBSDrv(DriverFace face = DriverFace::Revision2001);
    ~T_TavrixLBSDrv() override;

    // Registers the class of revision 2001 and its twelve methods with the process's class
    // registry.
    static void Register();
    // Registers the class of revision 4005 (current_interface.cpp).
    static void RegisterCurrent();
    bool Current() const { return face_ == DriverFace::Revision4005; }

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
    // Host methods of revision 4005 only.
    bool DGetInterfaceRevision(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DGetDriverDescription(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DEquipmentParameters(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DConnectEquipment(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DEquipmentTest(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DEquipmentAutoSetup(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DUploadProductImages(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DGetLocalizationPattern(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DSetLocalization(V8Variant* RetValue, V8Variant* Params, long ParamCount);
    bool DSetApplicationInformation(V8Variant* RetValue, V8Variant* Params, long ParamCount);

    // Completion messages of the scale library: the result code and the device.
    void OnZelConnected(int32_t result, uint32_t device);
    void OnZelResetFiles(int32_t result, uint32_t device);
    // A search's report: wParam 1 and the DEVICE_REPORT of an answer, or 0 at its end.
    void OnZelSearch(uintptr_t wParam, intptr_t lParam);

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
    bool FLibraryLog = false;  // the scale library's exchange log (current face)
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
    // A Connect succeeded and no Disconnect has ended it since.
    bool FSessionOpen = false;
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

    // The settings page of GetParameters, into FTableParameters (the current face's has the
    // setting LibraryLog too).
    void BuildTableParameters();
    // Stores a setting as SetParameter does; the current face reads the value strictly (as text
    // in the XML form, typed as the settings page declares it) and throws TV8Failure naming the
    // setting and the value that it cannot take.
    void ApplySetting(const std::u16string& name, const V8Variant& value, std::u16string& logged);
    void ApplySettingText(const std::u16string& name, const std::u16string& text);
    // Every Parameter of a ConnectionParameters document, EquipmentType skipped, applied as
    // ApplySettingText does; throws TV8Failure for a document it cannot read.
    void ApplyConnectionParameters(const std::u16string& document);
    // The current face's settings before the host sends any: the page's DefaultValue of each.
    void ApplyPageDefaults();
    // Turns the scale library's exchange log on in the log folder (made if missing), or off.
    void ApplyLibraryLog();

    // The current face: throws TV8Failure unless `deviceId` names this object's open session.
    void CheckSession(std::u16string_view deviceId);
    // A whole session, opened and closed again, as DeviceTest runs it: whether the scale
    // answered, and the text for the host.
    bool RunDeviceTest(std::u16string& description);
    // The text of a failed presence check of the current face: where, how long, what the library
    // said.
    std::u16string NoAnswerText(int32_t code) const;
    // Where the settings say the scale is: "COM3" or "192.168.1.5:5001".
    std::u16string ScaleAddress() const;
    // The current face's text for a scale library that is not loaded.
    std::u16string LibraryMissingText() const;

    // The goods upload.
    struct PackageRecords;
    // Packs and checks one Record of the goods table (number: from 1): the record's bytes, with
    // its final length byte; throws TV8Failure when it cannot. `product` and `packer` are the
    // room one table's records are made in, one after another.
    std::vector<uint8_t>& PackRecord(const platform::XmlElement& record, size_t number,
                                     TProduct& product, PLURecordPacker& packer);
    // Gives the scale library a package's next record (a ZEL_NEXT_PLU).
    static int32_t ZEL_API NextRecord(void* records, const void** record, int32_t* size);
    // Sends the package's records to CurrentDevice, or in emulator mode sends nothing; the first
    // failure's code, or 0; `sent` counts the records the scale accepted.
    int32_t SendRecords(PackageRecords& records, uint32_t& sent);
    // Throws the failure of the record `number` (from 1) that the library could not send.
    [[noreturn]] void ThrowSendFailure(const platform::XmlElement& record, size_t number) const;

    // Automatic setup: the addresses that answered the running search, and whether it ended.
    struct SearchState {
        bool active = false;
        bool ended = false;
        std::vector<std::string> answers;
    };
    SearchState search_;
    // This object turned the library's exchange log on.
    bool libraryLogOn_ = false;

    DriverFace face_;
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
