// The session with one scale: Connect and Disconnect, the host methods Open, Close and
// DeviceTest, and the scale library's completion messages.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "TavrixDrv.h"
#include "decimal.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/serial_ports.h"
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

// How long the library waits for the presence check's answer, as it clamps the timeout.
int32_t PresenceWaitMs(int32_t timeoutMs) {
    constexpr int32_t kShortest = 100;
    constexpr int32_t kLongest = 15000;
    return timeoutMs < 0 ? kLongest : std::clamp(timeoutMs, kShortest, kLongest);
}

// Why a device file that the library could not open is closed to this user, where the system
// keeps its ports as files with owners and groups; empty when that is not why. The device is
// opened only where its permissions leave out other users, as a port of the dialout group is.
std::u16string DeniedDeviceText(const std::string& device) {
    if (device.empty() || device.front() != '/') return {};
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(device, error);
    if (error || !std::filesystem::exists(status)) return {};
    const auto others = std::filesystem::perms::others_read | std::filesystem::perms::others_write;
    if ((status.permissions() & others) == others) return {};
    errno = 0;
    if (std::FILE* opened = std::fopen(device.c_str(), "r+b")) {
        std::fclose(opened);
        return {};
    }
    if (errno != EACCES && errno != EPERM) return {};
    return u"У пользователя нет прав на открытие " + platform::FromAnsi(device) +
           u": добавьте его в группу dialout (sudo usermod -aG dialout <пользователь>) и войдите в "
           u"систему заново";
}

}  // namespace

std::u16string T_TavrixLBSDrv::LibraryMissingText() const {
    return u"Библиотека весов " + DLLPath + platform::ZelLibraryFileName() +
           u" не загружена: проверьте значение DLLPath в реестре и что файл на месте";
}

std::u16string T_TavrixLBSDrv::ScaleAddress() const {
    return FPortType == 0 ? u"COM" + FPortNumber : FIP + u":" + FTCPPort;
}

std::u16string T_TavrixLBSDrv::NoAnswerText(int32_t code) const {
    const std::u16string wait = Decimal(PresenceWaitMs(FTimeout));
    if (FPortType == 0) {
        const std::u16string com = u"COM" + FPortNumber;
        const std::optional<platform::SerialPort> port = platform::FindSerialPort(com);
        const std::u16string device = port ? u" (" + platform::FromAnsi(port->device) + u")" : u"";
        if (!port) {
            return u"Порт " + com +
                   u" не найден в системе: выберите порт из списка на странице "
                   u"настроек";
        }
        if (code == -2) {
            const std::u16string denied = DeniedDeviceText(port->device);
            return u"Не удалось открыть порт " + com + device + u": " +
                   (denied.empty() ? GetErrorText(code) : denied);
        }
        return u"Весы не ответили на порту " + com + device + u" за " + wait + u" мс: " +
               GetErrorText(code);
    }
    return u"Весы не ответили по адресу " + FIP + u":" + FTCPPort + u" (UDP) за " + wait +
           u" мс: " + GetErrorText(code);
}

int32_t T_TavrixLBSDrv::Connect() {
    Log(std::u16string(Resource::ExtensionName) + u" v." + Resource::Version);
    Log(u"  Connect {");
    FnError = kNoCode;
    std::string type;
    std::string settings;
    try {
        if (!LibraryLoaded()) {
            throw TV8Failure(Current() ? LibraryMissingText() : u"Not loaded zel.dll");
        }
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
                FSessionOpen = true;
                return 0;
            default:
                FnError = -1;
                if (Current()) {
                    FErrorDescription = u"Неизвестный тип подключения PortType = " +
                                        Decimal(FPortType) +
                                        u": допустимы 0 (RS232), 1 (TCP/IP) и 9 (эмулятор)";
                    Log(u"  " + FErrorDescription);
                }
                Log(u"False}");
                return -1;
        }
        Log(u"  conType = " + platform::FromAnsi(type) + u"; conSettings = " +
            platform::FromAnsi(settings) + u"; FnError = " + GetErrorText(FnError));
        if (FnError != 0) {
            throw TV8Failure(Current() ? NoAnswerText(FnError)
                                       : u"Zel_IsDeviceConnected " + GetErrorText(FnError));
        }
        if (FLibraryLog) ApplyLibraryLog();
        if (CurrentDevice == 0) CurrentDevice = zel.Zel_CreateDevice();
        if (CurrentDevice == 0) {
            // The presence check left 0, which must not read as success.
            FnError = kNoCode;
            throw TV8Failure(u"Критическая ошибка библиотеки");
        }
        zel.Zel_SetID(CurrentDevice, settings.c_str(), 1);
        FnError = zel.Zel_Setup(CurrentDevice, type.c_str(), settings.c_str());
        if (FnError != 0) {
            throw TV8Failure((Current() ? u"Соединение не настроено (" + ScaleAddress() + u"): "
                                        : std::u16string(u"Zel_Setup: ")) +
                             GetErrorText(FnError));
        }
        FnError = zel.Zel_Connect(CurrentDevice, NotifyWindowHandle(), WM_ZEL_CONNECTED);
        if (FnError != 0) {
            throw TV8Failure((Current()
                                  ? u"Соединение с весами не начато (" + ScaleAddress() + u"): "
                                  : std::u16string(u"Zel_Connect: ")) +
                             GetErrorText(FnError));
        }
        FSessionOpen = true;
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
    FSessionOpen = false;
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
    const std::u16string deviceId = V8GetText(Params, ParamCount, 0);
    return HostMethod(RetValue, u"Close {DeviceID=" + deviceId, LogEnd::Brace, [&] {
        if (Current()) CheckSession(deviceId);
        _GlobalPLULoad = 0;
        FnError = kNoCode;
        if (!LibraryLoaded()) {
            throw TV8Failure(Current() ? LibraryMissingText() : u"ERROR: Not loadedzel.dll");
        }
        FnError = FPortType == kEmulatorPortType ? 0 : Disconnect();
        FSessionOpen = false;
        return FnError == 0;
    });
}

bool T_TavrixLBSDrv::RunDeviceTest(std::u16string& description) {
    if (Current()) {
        // The test opens and closes a session of its own, which would end the open one.
        if (FSessionOpen) {
            FnError = kInvalidArgument;
            throw TV8Failure(u"Тест не выполнен: открыт сеанс «" + Decimal(CurrentDevice) +
                             u"», сначала отключите оборудование");
        }
        FErrorDescription.clear();
    }
    FnError = Connect();
    const bool answered = FnError == 0;
    if (answered) {
        description = u"Ok: Весы ответили!";
    } else {
        // The current face keeps what Connect found out: where, and how long it waited.
        if (!Current() || FErrorDescription.empty()) FErrorDescription = GetErrorText(FnError);
        description = FErrorDescription;
        Log(description);
    }
    Disconnect();
    return answered;
}

// A whole session, opened and closed again; always logged.
bool T_TavrixLBSDrv::DDeviceTest(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const DebugeRestorer restore(FDebuge);
    FDebuge = true;
    return HostMethod(RetValue, u"DeviceTest {", LogEnd::Brace, [&] {
        std::u16string description;
        const bool answered = RunDeviceTest(description);
        if (ParamCount > 0) V8SetWString(&Params[0], description);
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
    if (device == CurrentDevice) {
        CurrentDevice = 0;
        FSessionOpen = false;
    }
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
