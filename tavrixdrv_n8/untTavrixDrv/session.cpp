// The session with one scale: Connect and Disconnect, the host methods Open, Close and
// DeviceTest, and the scale library's completion messages.
#include <cstdio>
#include <exception>
#include <string>

#include "TavrixDrv.h"
#include "decimal.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "untResource.h"
#include "v8napi/failure.h"

namespace {

// Puts FDebuge back however the call ends.
class DebugeRestorer {
  public:
    explicit DebugeRestorer(bool& flag) : flag_(flag), saved_(flag) {}
    ~DebugeRestorer() { flag_ = saved_; }
    DebugeRestorer(const DebugeRestorer&) = delete;
    DebugeRestorer& operator=(const DebugeRestorer&) = delete;

  private:
    bool& flag_;
    bool saved_;
};

}  // namespace

int32_t T_TavrixLBSDrv::Connect() {
    Log(std::u16string(Resource::ExtensionName) + u" v." + Resource::Version);
    Log(u"  Connect {");
    FnError = kNoCode;
    std::string type;
    std::string settings;
    try {
        if (!LibraryLoaded()) throw TV8Failure(u"Not loaded zel.dll");
        const ZelFunctions& zel = Zel().Functions();
        switch (FPortType) {
            case 0:
                type = "SERIAL";
                settings = "COM" + platform::ToAnsi(FPortNumber) + ":57600,N,8,1";
                FnError = zel.Zel_IsDeviceConnected(type.c_str(), settings.c_str(), FTimeout);
                break;
            case 1: {
                // The presence check goes by UDP to the address and port the TCP link then uses.
                const std::string address =
                    platform::ToAnsi(FIP) + ":" + platform::ToAnsi(FTCPPort);
                type = "LAN:TCP";
                settings = "CONNECT:" + address;
                const std::string probe = "TO:" + address;
                FnError = zel.Zel_IsDeviceConnected("LAN:UDP", probe.c_str(), FTimeout);
                break;
            }
            case kEmulatorPortType:
                FnError = 0;
                return 0;
            default:
                FnError = -1;
                Log(u"False}");
                return -1;
        }
        Log(u"  conType = " + platform::FromAnsi(type) + u"; conSettings = " +
            platform::FromAnsi(settings) + u"; FnError = " + GetErrorText(FnError));
        if (FnError != 0) throw TV8Failure(u"Zel_IsDeviceConnected " + GetErrorText(FnError));
        if (CurrentDevice == 0) CurrentDevice = zel.Zel_CreateDevice();
        if (CurrentDevice == 0) {
            // The presence check left 0, which must not read as success.
            FnError = kNoCode;
            throw TV8Failure(u"Критическая ошибка библиотеки");
        }
        zel.Zel_SetID(CurrentDevice, settings.c_str(), 1);
        FnError = zel.Zel_Setup(CurrentDevice, type.c_str(), settings.c_str());
        if (FnError != 0) throw TV8Failure(u"Zel_Setup: " + GetErrorText(FnError));
        FnError = zel.Zel_Connect(CurrentDevice, NotifyWindowHandle(), WM_ZEL_CONNECTED);
        if (FnError != 0) throw TV8Failure(u"Zel_Connect: " + GetErrorText(FnError));
    } catch (const std::exception& failure) {
        RecordFailure(failure, u"  ");
        Disconnect();
    }
    // The only wait for the connection: the library's worker opens the port meanwhile.
    if (FTimeout > 0) platform::SleepMs(static_cast<uint32_t>(FTimeout));
    Log(FnError == 0 ? u"  True}" : u"  False}");
    return FnError;
}

int32_t T_TavrixLBSDrv::Disconnect() {
    Log(u"  Disconnect {");
    int32_t result = FnError;
    if (LibraryLoaded()) {
        try {
            if (FPortType != kEmulatorPortType) Zel().Functions().Zel_DestroyDevice(CurrentDevice);
            CurrentDevice = 0;
            result = 0;
        } catch (const std::exception& failure) {
            RecordFailure(failure, u"    ");
            FnError = kNoCode;
            result = kNoCode;
        }
    }
    Log(u"  }");
    return result;
}

bool T_TavrixLBSDrv::DOpen(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    return HostMethod(RetValue, u"Open {", LogEnd::Brace, [&] {
        _GlobalPLULoad = 0;
        FnError = kNoCode;  // until Connect has a code of its own
        FnError = Connect();
        if (ParamCount > 0) V8SetString(&Params[0], std::to_string(CurrentDevice));
        return FnError == 0;
    });
}

// Ends the session of CurrentDevice whatever DeviceID the host names; the argument is only
// logged.
bool T_TavrixLBSDrv::DClose(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const std::u16string opening = u"Close {DeviceID=" + V8GetText(Params, ParamCount, 0);
    return HostMethod(RetValue, opening, LogEnd::Brace, [&] {
        _GlobalPLULoad = 0;
        FnError = kNoCode;
        if (!LibraryLoaded()) throw TV8Failure(u"ERROR: Not loadedzel.dll");
        FnError = FPortType == kEmulatorPortType ? 0 : Disconnect();
        return FnError == 0;
    });
}

// A whole session, opened and closed again; always logged.
bool T_TavrixLBSDrv::DDeviceTest(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const DebugeRestorer restore(FDebuge);
    FDebuge = true;
    return HostMethod(RetValue, u"DeviceTest {", LogEnd::Brace, [&] {
        FnError = Connect();
        const bool answered = FnError == 0;
        std::u16string description;
        if (answered) {
            description = u"Ok: Весы ответили!";
        } else {
            description = GetErrorText(FnError);
            FErrorDescription = description;
            Log(description);
        }
        if (ParamCount > 0) V8SetWString(&Params[0], description);
        Disconnect();
        return answered;
    });
}

void T_TavrixLBSDrv::BeforeHostCall() {
    if (NotifyWindow) NotifyWindow->DispatchPending();
}

void T_TavrixLBSDrv::OnZelConnected(int32_t result, uint32_t device) {
    if (!LibraryLoaded()) return;
    const ZelFunctions& zel = Zel().Functions();
    if (result == 1) {
        if (!Zel().HasIdentification()) return;
        const char* userString = zel.Zel_GetIDUserString(device);
        Log(u"Весы №" + Decimal(zel.Zel_GetIDUserParam(device)) + u" (" +
            platform::FromAnsi(userString ? userString : "") + u")");
        return;
    }
    Log(u"WM_ZEL_CONNECTED: " + Decimal(result));
    zel.Zel_DestroyDevice(device);
    // A late message about a device of an earlier session leaves the current one alone.
    if (device == CurrentDevice) CurrentDevice = 0;
}

void T_TavrixLBSDrv::OnZelResetFiles(int32_t result, uint32_t device) {
    if (!LibraryLoaded()) return;
    if (result == 1) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "Mask: 0x%2.2X",
                      static_cast<unsigned>(Zel().Functions().Zel_GetLastFileMask(device)) & 0xFFu);
        Log(platform::FromAnsi(mask));
        return;
    }
    Log(u"WM_ZEL_RESETFILES: " + GetErrorText(result));
}
