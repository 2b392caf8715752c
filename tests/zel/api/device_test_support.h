// Helpers for the tests of the device exports as a program uses them: the built library bound
// by name, a window of the test's thread that records what the library reports to it, and the
// scale simulator (tools/scale-sim) running as a child process on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "json.h"
#include "platform/notify_window.h"
#include "platform/shared_library.h"
#include "test_window.h"
#include "timing.h"
#include "zel.h"

namespace devtest {

using tooljson::Value;
using zeltest::Clock;
using zeltest::MillisecondsSince;

// Generous bounds for what is expected to come, and the quiet time that shows nothing more is.
inline constexpr uint32_t kWaitMs = 20000;
inline constexpr uint32_t kQuietMs = 500;

// Message numbers of the tests: those the driver uses, and more above the system's own.
inline constexpr uint32_t kConnectMessage = 1026;
inline constexpr uint32_t kResetMessage = 1029;
inline constexpr uint32_t kDisconnectMessage = 0x400 + 40;
inline constexpr uint32_t kStatusMessage = 0x400 + 41;
inline constexpr uint32_t kSendMessage = 0x400 + 42;
inline constexpr uint32_t kReceiveMessage = 0x400 + 43;
inline constexpr uint32_t kBlockMessage = 0x400 + 44;
inline constexpr uint32_t kEnumMessage = 0x400 + 45;
// The messages whose wParam points to a ZEL_PROGRESS_RECORD.
inline const std::set<uint32_t> kProgressMessages = {kSendMessage, kReceiveMessage, kBlockMessage};

// The library's device exports, bound by name from the build's bin directory.
//
// Thread-safety: the functions may be called from any thread, as the library allows.
struct Zel {
    Zel();
    // Every export bound.
    bool Complete() const;

    platform::SharedLibrary library;
    decltype(&::Zel_LogSetup) LogSetup = nullptr;
    decltype(&::Zel_CreateDevice) CreateDevice = nullptr;
    decltype(&::Zel_DestroyDevice) DestroyDevice = nullptr;
    decltype(&::Zel_DestoryDevice) DestoryDevice = nullptr;
    decltype(&::Zel_SetID) SetID = nullptr;
    decltype(&::Zel_GetIDUserString) GetIDUserString = nullptr;
    decltype(&::Zel_GetIDUserParam) GetIDUserParam = nullptr;
    decltype(&::Zel_Setup) Setup = nullptr;
    decltype(&::Zel_GetConnectionType) GetConnectionType = nullptr;
    decltype(&::Zel_GetConnectionSettings) GetConnectionSettings = nullptr;
    decltype(&::Zel_Connect) Connect = nullptr;
    decltype(&::Zel_Disconnect) Disconnect = nullptr;
    decltype(&::Zel_IsConnected) IsConnected = nullptr;
    decltype(&::Zel_IsBusy) IsBusy = nullptr;
    decltype(&::Zel_GetStatus) GetStatus = nullptr;
    decltype(&::Zel_GetLastFileMask) GetLastFileMask = nullptr;
    decltype(&::Zel_ResetFiles) ResetFiles = nullptr;
    decltype(&::Zel_SendPLU) SendPLU = nullptr;
    decltype(&::Zel_SendPLUs) SendPLUs = nullptr;
    decltype(&::Zel_SendFile) SendFile = nullptr;
    decltype(&::Zel_GetFile) GetFile = nullptr;
    decltype(&::Zel_GetBlock) GetBlock = nullptr;
    decltype(&::Zel_EnumCreated) EnumCreated = nullptr;
    // The library's own windows, where the system has none.
    platform::WindowFunctions windows;
};

// A device destroyed at the end of the scope.
class Device {
  public:
    explicit Device(Zel& zel) : zel_(zel), handle_(zel.CreateDevice()) {}
    ~Device() { zel_.DestroyDevice(handle_); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ZEL_DEVICE get() const { return handle_; }
    operator ZEL_DEVICE() const { return handle_; }

  private:
    Zel& zel_;
    ZEL_DEVICE handle_;
};

// What a progress message's record said, copied while the message was handled.
struct Progress {
    int32_t result = 0;
    std::optional<std::string> name;  // nullopt for a null name
    uint8_t fileType = 0;
    uint16_t nums = 0;
    uint16_t curNum = 0;
};

struct Message {
    uint32_t message = 0;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
    long long atMs = 0;  // since the window was made
    std::optional<Progress> progress;
    // As a result code: the low 32 bits of wParam, signed.
    int32_t result() const { return static_cast<int32_t>(wParam); }
};

// A window of the calling thread: a Win32 window on Windows, one of the library's own message
// windows elsewhere. Its messages are handled only while the test pumps.
//
// Thread-safety: made, pumped and destroyed on one thread.
class TestWindow {
  public:
    explicit TestWindow(Zel& zel);
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    ZEL_WINDOW Handle() const { return window_.Handle(); }
    // Called for each message as it is handled (a progress record is still valid then).
    void OnMessage(std::function<void(const Message&)> hook) { hook_ = std::move(hook); }
    // Handles messages until `done` holds or `ms` passed; whether it held.
    bool PumpUntil(const std::function<bool()>& done, uint32_t ms = kWaitMs) {
        return window_.PumpUntil(done, ms);
    }
    // Until `count` messages of that number came.
    bool PumpUntilCount(uint32_t message, size_t count, uint32_t ms = kWaitMs);
    void PumpFor(uint32_t ms) { window_.PumpFor(ms); }
    void Destroy() { window_.Destroy(); }

    const std::vector<Message>& got() const { return got_; }
    std::vector<Message> Of(uint32_t message) const;

  private:
    void Record(const zeltest::WindowMessage& message);

    std::vector<Message> got_;
    std::function<void(const Message&)> hook_;
    zeltest::TestWindow window_;
};

// The scale simulator as a child process, on loopback, with its start-up lines read. Without
// "--serial" among the arguments it serves no serial line.
//
// Thread-safety: one thread at a time.
class Simulator {
  public:
    explicit Simulator(std::vector<std::string> args = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool ready() const { return ready_; }
    uint16_t Tcp(size_t scale = 0) const;
    uint16_t Udp(size_t scale = 0) const;
    std::string SerialPath(size_t scale = 0) const;
    // "CONNECT:127.0.0.1:<tcp>", "TO:127.0.0.1:<udp>".
    std::string TcpSettings(size_t scale = 0) const;
    std::string UdpSettings(size_t scale = 0) const;

    // A control command ("set 0 nack all"); whether the simulator answered "ok".
    bool Command(const std::string& line);
    Value Dump();
    // The scale's requests of that command name ("CMD_TCP_GET_STATUS"), in the order they came.
    std::vector<Value> Requests(size_t scale, const std::string& name = {});
    // Until the scale has had `count` requests of that name.
    bool WaitForRequests(size_t scale, const std::string& name, size_t count,
                         uint32_t ms = kWaitMs);

  private:
    std::optional<Value> Next(uint32_t ms = kWaitMs);

    simtest::ChildProcess child_;
    std::vector<Value> scales_;
    bool ready_ = false;
};

// Lower-case hex of bytes, as the simulator's dumps write them.
std::string Hex(const std::string& bytes);
// n bytes with byte i = i mod 251, as the simulator's "pattern:N".
std::string Pattern(size_t n);

// The path of a file in the directory, as the library takes it (8-bit).
std::string PathIn(const std::u16string& directory, const std::u16string& name);

}  // namespace devtest
