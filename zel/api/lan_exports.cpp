// The LAN exports: Zel_Search, Zel_SearchEx, Zel_IsDeviceConnected, Zel_IsDeviceConnected2,
// Zel_LookupLANDevice, Wis_SetConfig and Wis_GetConfig, with the adaptors that report to the
// caller's windows. The searches, probes and exchanges themselves are the protocol's.
#include "api/lan_exports.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/text.h"
#include "core/window_messages.h"
#include "platform/pointer_probe.h"
#include "protocol/discovery.h"
#include "protocol/discovery_common.h"
#include "protocol/file_transfer.h"
#include "protocol/terminal_config.h"

namespace {

// One byte less than the field, so that an address copied into the zeroed field keeps its ending
// NUL even when it has to be cut.
constexpr size_t kLookupAddressChars = sizeof(LAN_DEVICE_INFO::Address) - 1;

// The outcome of a configuration exchange, posted only to a window that is still there.
std::function<void(intptr_t)> PostOutcome(ZEL_WINDOW window, uint32_t message,
                                          uint32_t wParamValue) {
    // The three values are captured by copy, so the function needs nothing from the frame of the
    // export that made it. The window is checked when the outcome arrives, not when the exchange
    // starts: if it has closed meanwhile, the outcome is dropped.
    return [window, message, wParamValue](intptr_t outcome) {
        if (IsWindowValid(window)) PostWindowMessage(window, message, wParamValue, outcome);
    };
}

}  // namespace

// A null userData is tolerated: an answer is then passed over with result 1, so the search goes
// on, and the end report has nothing to free. An event that is neither an answer nor the end also
// gives 1.
int32_t ZEL_API ReportToWindow(void* userData, int32_t event, const char* address,
                               const uint8_t* data) {
    try {
        auto* const target = static_cast<REPORT_TARGET*>(userData);
        const bool stopping = CProtocolThreads::Instance().StopRequested();
        if (event == kReportAnswer) {
            if (!target) return 1;
            if (stopping) return 0;
            // The report lives on this stack frame and its Address points at the search's own
            // text, so the message has to be sent and not posted: both must still exist while the
            // window handles it. The window has to copy what it wants to keep. Without data the
            // identity stays all zero.
            DEVICE_REPORT report{};
            report.Address = address;
            if (data) std::memcpy(report.Identity.Bytes, data, sizeof report.Identity.Bytes);
            SendWindowMessage(target->Window, target->Message, 1,
                              reinterpret_cast<intptr_t>(&report));
            return 1;
        }
        if (event == kReportEnd) {
            // Takes back the ownership that Zel_SearchEx gave up, so the target is freed on every
            // way out of this block, also if sending throws. The target must not be used after
            // this event.
            const std::unique_ptr<REPORT_TARGET> owned(target);
            if (!owned) return 1;
            if (stopping) {
                PostWindowMessage(owned->Window, owned->Message, 0, 0);
            } else {
                SendWindowMessage(owned->Window, owned->Message, 0, 0);
            }
        }
    } catch (...) {
        // The window layer does not throw; a report never ends a search by failing.
    }
    return 1;
}

extern "C" {

ZEL_EXPORT int32_t ZEL_API Zel_SearchEx(const char* connectionType, const char* connectionSettings,
                                        ZEL_WINDOW window, uint32_t message, uint32_t periodMs,
                                        uint32_t durationMs) {
    try {
        // Checked before anything is allocated or started, so an invalid window leaves nothing to
        // undo.
        if (!IsWindowValid(window)) return ERROR_INVALID_ARG;
        auto target = std::make_unique<REPORT_TARGET>();
        target->Window = window;
        target->Message = message;
        // The target stays owned here until the search has started, so a refused start (result 0)
        // frees it on the way out. After a successful start the search's thread may already have
        // reached its end report and freed the target, so from then on it must not be read here;
        // release only forgets the pointer.
        if (BroadcastDevices(connectionType, connectionSettings, &ReportToWindow, target.get(),
                             periodMs, durationMs) == 0) {
            return -2;
        }
        target.release();  // the search frees it at its end report
        return ZEL_NO_ERROR;
    } catch (...) {
        return -2;
    }
}

ZEL_EXPORT int32_t ZEL_API Zel_Search(const char* connectionType, const char* connectionSettings,
                                      ZEL_WINDOW window, uint32_t message) {
    // Only the period and duration are filled in here; the window check and the ownership of the
    // target are left to Zel_SearchEx.
    return Zel_SearchEx(connectionType, connectionSettings, window, message, kDefaultPollPeriodMs,
                        kDefaultSearchDurationMs);
}

ZEL_EXPORT int32_t ZEL_API Zel_IsDeviceConnected(const char* connectionType,
                                                 const char* connectionSettings,
                                                 int32_t timeoutMs) {
    // Both outputs are null because only the poll's result is wanted, and it goes back to the
    // caller unchanged.
    return CmdUDPPoll(connectionType, connectionSettings, static_cast<uint32_t>(timeoutMs), nullptr,
                      nullptr);
}

ZEL_EXPORT int32_t ZEL_API Zel_IsDeviceConnected2(const char* connectionType,
                                                  const char* connectionSettings, int32_t timeoutMs,
                                                  DEVICE_REPORT* record) {
    UDP_RES_ID_DATA identity{};
    const int32_t result = CmdUDPPoll(connectionType, connectionSettings,
                                      static_cast<uint32_t>(timeoutMs), nullptr, &identity);
    // The record is optional: if it cannot be written, the caller still gets the poll's result.
    // Address is null because the poll was not asked for one. The identity is stored whatever the
    // result, and it started as zeros.
    if (platform::CanWriteMemory(record, sizeof(DEVICE_REPORT))) {
        record->Address = nullptr;
        record->Identity = identity;
    }
    return result;
}

ZEL_EXPORT int32_t ZEL_API Zel_LookupLANDevice(uint32_t timeoutMs, uint16_t udpPort,
                                               uint16_t tcpPort, LAN_DEVICE_INFO* record) {
    try {
        // Tested before the poll, so a bad record is refused without any network traffic or
        // waiting.
        if (!platform::CanWriteMemory(record, sizeof(LAN_DEVICE_INFO))) return ERROR_INVALID_ARG;
        std::string address;
        UDP_RES_ID_DATA identity{};
        // For udpPort 5000 the settings become "BROADCAST:5000".
        const std::string broadcast = FormatText("BROADCAST:%u", static_cast<unsigned>(udpPort));
        const int32_t polled =
            CmdUDPPoll("LAN:UDP", broadcast.c_str(), timeoutMs, &address, &identity);
        // The poll's -2 and -3 become public error codes, and any other nonzero result passes
        // through as it is. The record is still untouched on all of these returns.
        if (polled == -2) return ERROR_UDP_OPEN_INTERFACE;
        if (polled == -3) return ERROR_UDP_NO_ANSWER;
        if (polled != 0) return polled;

        std::memset(record->Address, 0, sizeof record->Address);
        std::memcpy(record->Address, address.data(),
                    address.size() < kLookupAddressChars ? address.size() : kLookupAddressChars);
        record->Identity = identity;
        // The address and identity are already stored, so the caller has them even if a TCP step
        // below fails. FileStatus is written only when the whole call succeeds: 0 here, where port
        // 0 skips the TCP part, or the mask read from the device.
        if (tcpPort == 0) {
            record->FileStatus = 0;
            return ZEL_NO_ERROR;
        }

        // No timeouts are set: every read returns at once and the status command's pauses
        // pace its waiting.
        CConnector connector;
        const std::string connect =
            FormatText("CONNECT:%s:%u", address.c_str(), static_cast<unsigned>(tcpPort));
        connector.Create("LAN:TCP", connect.c_str());
        // Open and CmdTCPGetStatus report success as 1, unlike the poll above, where it is 0.
        if (connector.Open() != 1) {
            connector.Destroy();
            return ERROR_TCP_CANT_CONNECT;
        }
        uint32_t mask = 0;
        const int32_t status = CmdTCPGetStatus(&connector, &mask);
        // Closed before the status is judged, so that both outcomes leave the connection closed;
        // the mask is used only after a status of 1.
        connector.Close();
        if (status != 1) {
            connector.Destroy();
            return ERROR_TCP_NETWORK_AFTER_CONNECT;
        }
        record->FileStatus = mask;
        connector.Destroy();
        return ZEL_NO_ERROR;
    } catch (...) {
        return ERROR_INVALID_ARG;
    }
}

ZEL_EXPORT int32_t ZEL_API Wis_SetConfig(const char* connectionType, const char* connectionSettings,
                                         uint32_t timeLimitMs, ZEL_WINDOW window, uint32_t message,
                                         uint32_t wParamValue, PTERMINALPARAMS params) {
    // The return value tells only how the start went; the outcome of the exchange itself reaches
    // the window through the function from PostOutcome. Wis_GetConfig differs only in the
    // direction it passes.
    return StartConfigExchange(ConfigExchange::Set, connectionType, connectionSettings, timeLimitMs,
                               PostOutcome(window, message, wParamValue), params);
}

ZEL_EXPORT int32_t ZEL_API Wis_GetConfig(const char* connectionType, const char* connectionSettings,
                                         uint32_t timeLimitMs, ZEL_WINDOW window, uint32_t message,
                                         uint32_t wParamValue, PTERMINALPARAMS params) {
    return StartConfigExchange(ConfigExchange::Get, connectionType, connectionSettings, timeLimitMs,
                               PostOutcome(window, message, wParamValue), params);
}

}  // extern "C"
