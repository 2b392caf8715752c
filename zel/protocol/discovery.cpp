// Searches: BroadcastDevices and the search thread.
#include "protocol/discovery.h"

#include <cstring>
#include <memory>

#include "core/lib_log.h"
#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/discovery_common.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"

namespace {

constexpr char kCreateFailed[] = "[BroadcastDevices] Exception: CConnector::Create failed\r\n";
constexpr char kOpenFailed[] = "[BroadcastDevices] Exception: CConnector::Open failed\r\n";
constexpr char kThreadFailed[] = "[BroadcastDevices] Exception: CreateThread failed\r\n";
constexpr char kUnknownFailure[] = "[BroadcastDevices] Unknown exception\r\n";
constexpr char kReportFailed[] = "[fnBroadcastThread] Exception in CALLBACK_REPORT_FUNC\r\n";

// A short answer's missing identity bytes read as 0, never as what the buffer held before:
// the bytes after its data (its CRC, already checked, and stale ones) are cleared.
void PadIdentity(uint8_t* buffer, uint16_t length) {
    // The length counts the command byte as well, so a length of 11 means 10 data bytes and 16 to
    // clear. A length of 0 is taken as no data, because the subtraction would otherwise wrap to a
    // huge count.
    const uint32_t dataLength = length > 0 ? length - 1u : 0u;
    if (dataLength >= sizeof(UDP_RES_ID_DATA)) return;
    std::memset(buffer + kFrameDataOffset + dataLength, 0, sizeof(UDP_RES_ID_DATA) - dataLength);
}

// An exception from the report function is logged and turned into 1, a result that keeps the
// search going, so one failed call costs neither the thread nor the later answers.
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

// The connector is opened here, on the caller's thread, so a refused or failed connection comes
// back as the result; only the polling moves to the new thread.
int32_t BroadcastDevices(const char* connectionType, const char* connectionSettings,
                         CALLBACK_REPORT_FUNC report, void* userData, uint32_t periodMs,
                         uint32_t durationMs) {
    std::unique_ptr<SEARCH_CONTEXT> context;
    // Points at constant text, so noting a reason allocates nothing, even in the handler below.
    const char* failure = kUnknownFailure;
    try {
        const char* type = ReadableText(connectionType);
        const char* settings = ReadableText(connectionSettings);
        context = std::make_unique<SEARCH_CONTEXT>();
        context->PollPeriodMs = periodMs;
        context->DurationMs = durationMs;
        WriteLibLog(SettingsLine("[BroadcastDevices] init, settings: ", type, settings));
        const int32_t opened = OpenPrivateConnector(context->Connector, type, settings,
                                                    kReadIntervalMs, kReadTotalMs, kWriteTotalMs);
        if (opened == -1) {
            failure = kCreateFailed;
        } else if (opened != 1) {
            failure = kOpenFailed;
        } else {
            // Both fields must be set before Start, since the thread may read them at once.
            context->Report = report;
            context->UserData = userData;
            SEARCH_CONTEXT* const owned = context.get();
            if (CProtocolThreads::Instance().Start([owned] { fnBroadcastThread(owned); })) {
                // The thread may already have freed the context by now; release() only drops the
                // pointer and doesn't touch the object. If Start fails, ownership stays here and
                // the context is freed below.
                context.release();  // the thread's from here on
                return 1;
            }
            failure = kThreadFailed;
        }
    } catch (...) {
        failure = kUnknownFailure;
    }
    WriteLibLog(failure);
    context.reset();  // closes and destroys the connector
    return 0;
}

uint32_t fnBroadcastThread(SEARCH_CONTEXT* context) {
    // Ownership is taken before the check, so a context without a report function is freed too.
    const std::unique_ptr<SEARCH_CONTEXT> owned(context);
    if (!context || !context->Report) {
        WriteLibLog("[fnBroadcastThread] Invalid arguments\r\n");
        return 0;
    }
    try {
        const uint32_t period = ClampMs(context->PollPeriodMs, kMinDiscoveryMs, kMaxDiscoveryMs);
        const uint32_t duration = ClampMs(context->DurationMs, kMinDiscoveryMs, kMaxDiscoveryMs);
        uint8_t poll[kSmallFrameBuffer];
        const uint16_t pollSize = BuildFrame(CMD_UDP_POLL, nullptr, 0, poll, sizeof poll);
        // The fields go by position, duration before period; both are uint32_t, so a swap would
        // still compile.
        RunRepeatingExchange(RepeatingExchange{
            context->Connector, CProtocolThreads::Instance(), duration, period, kRoundPauseMs,
            kSmallFrameBuffer, "[fnBroadcastThread] CRC error, from %s\r\nDump:\r\n",
            [&] {
                WriteLibLog("BROADCAST CMD_UDP_POLL\r\nDump:\r\n", poll, pollSize);
                context->Connector.WriteTo("", poll, pollSize);
            },
            [&](const ParsedAnswer& answer, const std::string& from, uint8_t* bytes,
                uint32_t size) {
                if (answer.command != CMD_UDP_RES_ID) return AnswerStep::Ignored;
                // Logged before the padding, which may overwrite the CRC, so the dump shows the
                // frame as it came.
                WriteLibLog(FormatText("Recv CMD_UDP_RES_ID from %s\r\nDump:\r\n", from.c_str()),
                            bytes, size);
                PadIdentity(bytes, answer.length);
                // Only a 0 from the report function ends the search. After any other result it
                // goes on, and a scale that answers several polls is reported each time.
                return CallReport(*context, kReportAnswer, from.c_str(), answer.data) == 0
                           ? AnswerStep::Ended
                           : AnswerStep::Ignored;
            }});
    } catch (...) {
        // Nothing here throws but memory; the end report still comes.
    }
    // Also reached after the report function has ended the search. The context, with its
    // connector, lives until this call returns.
    CallReport(*context, kReportEnd, "", nullptr);
    return 0;
}
