// Searches: BroadcastDevices and the search thread.
#include "protocol/discovery.h"

#include <cstring>
#include <memory>

#include "core/lib_log.h"
#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/discovery_common.h"
#include "protocol/frame.h"

namespace {

constexpr char kCreateFailed[] = "[BroadcastDevices] Exception: CConnector::Create failed\r\n";
constexpr char kOpenFailed[] = "[BroadcastDevices] Exception: CConnector::Open failed\r\n";
constexpr char kThreadFailed[] = "[BroadcastDevices] Exception: CreateThread failed\r\n";
constexpr char kUnknownFailure[] = "[BroadcastDevices] Unknown exception\r\n";
constexpr char kReportFailed[] = "[fnBroadcastThread] Exception in CALLBACK_REPORT_FUNC\r\n";

constexpr uint32_t kReadIntervalMs = 100;
constexpr uint32_t kReadTotalMs = 500;
constexpr uint32_t kWriteTotalMs = 500;
constexpr uint32_t kRoundPauseMs = 50;

// A short answer's missing identity bytes read as 0, never as what the buffer held before:
// the bytes after its data (its CRC, already checked, and stale ones) are cleared.
void PadIdentity(uint8_t* buffer, uint16_t length) {
    const uint32_t dataLength = length > 0 ? length - 1u : 0u;
    if (dataLength >= sizeof(UDP_RES_ID_DATA)) return;
    std::memset(buffer + kFrameDataOffset + dataLength, 0, sizeof(UDP_RES_ID_DATA) - dataLength);
}

int32_t CallReport(const SEARCH_CONTEXT& context, int32_t event, const char* address,
                   const uint8_t* data) {
    try {
        return context.Report(context.UserData, event, address, data);
    } catch (...) {
        WriteLibLog(kReportFailed);
        return 1;
    }
}

}  // namespace

int32_t BroadcastDevices(const char* connectionType, const char* connectionSettings,
                         CALLBACK_REPORT_FUNC report, void* userData, uint32_t periodMs,
                         uint32_t durationMs) {
    std::unique_ptr<SEARCH_CONTEXT> context;
    const char* failure = kUnknownFailure;
    try {
        const char* type = ReadableText(connectionType);
        const char* settings = ReadableText(connectionSettings);
        context = std::make_unique<SEARCH_CONTEXT>();
        context->PollPeriodMs = periodMs;
        context->DurationMs = durationMs;
        WriteLibLog(SettingsLine("[BroadcastDevices] init, settings: ", type, settings));
        if (context->Connector.Create(type, settings) != 1) {
            failure = kCreateFailed;
        } else {
            context->Connector.SetTimeouts(kReadIntervalMs, kReadTotalMs, kWriteTotalMs);
            if (context->Connector.Open() != 1) {
                failure = kOpenFailed;
            } else {
                context->Report = report;
                context->UserData = userData;
                SEARCH_CONTEXT* const owned = context.get();
                if (CProtocolThreads::Instance().Start([owned] { fnBroadcastThread(owned); })) {
                    context.release();  // the thread's from here on
                    return 1;
                }
                failure = kThreadFailed;
            }
        }
    } catch (...) {
        failure = kUnknownFailure;
    }
    WriteLibLog(failure);
    context.reset();  // closes and destroys the connector
    return 0;
}

uint32_t fnBroadcastThread(SEARCH_CONTEXT* context) {
    const std::unique_ptr<SEARCH_CONTEXT> owned(context);
    if (!context || !context->Report) {
        WriteLibLog("[fnBroadcastThread] Invalid arguments\r\n");
        return 0;
    }
    try {
        const uint32_t period = ClampMs(context->PollPeriodMs, kMinDiscoveryMs, kMaxDiscoveryMs);
        const uint32_t duration = ClampMs(context->DurationMs, kMinDiscoveryMs, kMaxDiscoveryMs);
        CMillisecondClock clock;
        const uint64_t end = clock.Now() + duration;
        bool pollDue = true;
        uint64_t nextPoll = 0;

        uint8_t poll[kSmallFrameBuffer];
        const uint16_t pollSize = BuildFrame(CMD_UDP_POLL, nullptr, 0, poll, sizeof poll);
        uint8_t buffer[kSmallFrameBuffer];
        std::string from;
        const CProtocolThreads& threads = CProtocolThreads::Instance();

        while (clock.Now() < end && !threads.StopRequested()) {
            if (pollDue || clock.Now() > nextPoll) {
                WriteLibLog("BROADCAST CMD_UDP_POLL\r\nDump:\r\n", poll, pollSize);
                context->Connector.WriteTo("", poll, pollSize);
                nextPoll = clock.Now() + period;
                pollDue = false;
            }
            const int got = context->Connector.ReadFrom(from, buffer, sizeof buffer, &CheckFrame);
            // An answer repeated in the same read counts once.
            const int n = got > 0 ? static_cast<int>(AnswerSize(buffer, static_cast<uint32_t>(got),
                                                                sizeof buffer))
                                  : got;
            if (n > 0) {
                uint8_t command = 0;
                uint16_t length = 0;
                int32_t ok = 0;
                const uint8_t* data =
                    ParseFrame(buffer, static_cast<uint16_t>(n), &command, &length, &ok);
                if (ok != 1) {
                    WriteLibLog(FormatText("[fnBroadcastThread] CRC error, from %s\r\nDump:\r\n",
                                           from.c_str()),
                                buffer, static_cast<uint32_t>(n));
                } else if (command == CMD_UDP_RES_ID) {
                    WriteLibLog(
                        FormatText("Recv CMD_UDP_RES_ID from %s\r\nDump:\r\n", from.c_str()),
                        buffer, static_cast<uint32_t>(n));
                    PadIdentity(buffer, length);
                    if (CallReport(*context, kReportAnswer, from.c_str(), data) == 0) break;
                }
            }
            platform::SleepMs(kRoundPauseMs);
        }
    } catch (...) {
        // Nothing here throws but memory; the end report still comes.
    }
    CallReport(*context, kReportEnd, "", nullptr);
    return 0;
}
