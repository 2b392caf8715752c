#include "protocol/terminal_config.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/lib_log.h"
#include "platform/clock.h"
#include "platform/pointer_probe.h"
#include "protocol/commands.h"
#include "protocol/discovery_common.h"
#include "protocol/frame.h"

namespace {

constexpr uint32_t kReadIntervalMs = 100;
constexpr uint32_t kReadTotalMs = 500;
constexpr uint32_t kWriteTotalMs = 500;
constexpr uint32_t kRoundPauseMs = 50;

// What differs between the two exports.
struct ExportKind {
    const char* invalidParams;
    const char* settingsPrefix;
    const char* createFailed;
    const char* openFailed;
    const char* threadFailed;
    const char* unknownFailure;
    bool writesRecord;
    void (*thread)(CONFIG_CONTEXT*);
};

constexpr ExportKind kSetConfig = {
    "[Wis_SetConfig] invalid params: invalid PTERMINALPARAMS\r\n",
    "[Wis_SetConfig] settings: ",
    "[Wis_SetConfig] Exception: CConnector::Create failed\r\n",
    "[Wis_SetConfig] Exception: CConnector::Open failed\r\n",
    "[Wis_SetConfig] Exception: CreateThread failed\r\n",
    "[Wis_SetConfig] Unknown exception\r\n",
    false,
    &fnWisSetConfigThread,
};

constexpr ExportKind kGetConfig = {
    "[Wis_GetConfig] invalid params: invalid PTERMINALPARAMS\r\n",
    "[Wis_GetConfig] settings: ",
    "[Wis_GetConfig] Exception: CConnector::Create failed\r\n",
    "[Wis_GetConfig] Exception: CConnector::Open failed\r\n",
    "[Wis_GetConfig] Exception: CreateThread failed\r\n",
    "[Wis_GetConfig] Unknown exception\r\n",
    true,
    &fnWisGetConfigThread,
};

}  // namespace

int32_t StartConfigExchange(ConfigExchange which, const char* connectionType,
                            const char* connectionSettings, uint32_t timeLimitMs,
                            std::function<void(intptr_t outcome)> complete,
                            PTERMINALPARAMS params) {
    const ExportKind& kind = which == ConfigExchange::Set ? kSetConfig : kGetConfig;
    std::unique_ptr<CONFIG_CONTEXT> context;
    const char* failure = kind.unknownFailure;
    int32_t result = ERROR_INVALID_ARG;
    try {
        const bool usable = kind.writesRecord
                                ? platform::CanWriteMemory(params, sizeof(TERMINALPARAMS))
                                : platform::CanReadMemory(params, sizeof(TERMINALPARAMS));
        if (!usable) {
            WriteLibLog(kind.invalidParams);
            return ERROR_INVALID_ARG;
        }
        const char* type = ReadableText(connectionType);
        const char* settings = ReadableText(connectionSettings);
        context = std::make_unique<CONFIG_CONTEXT>();
        WriteLibLog(SettingsLine(kind.settingsPrefix, type, settings));
        if (context->Connector.Create(type, settings) != 1) {
            failure = kind.createFailed;
        } else {
            context->Connector.SetTimeouts(kReadIntervalMs, kReadTotalMs, kWriteTotalMs);
            if (context->Connector.Open() != 1) {
                failure = kind.openFailed;
                result = ERROR_OPEN_PORT;
            } else {
                context->TimeLimitMs = timeLimitMs;
                context->Complete = std::move(complete);
                context->Params = params;
                CONFIG_CONTEXT* const owned = context.get();
                const auto thread = kind.thread;
                if (CProtocolThreads::Instance().Start([owned, thread] { thread(owned); })) {
                    context.release();  // the thread's from here on
                    return ZEL_NO_ERROR;
                }
                failure = kind.threadFailed;
            }
        }
    } catch (...) {
        failure = kind.unknownFailure;
        result = ERROR_INVALID_ARG;
    }
    WriteLibLog(failure);
    context.reset();  // closes and destroys the connector
    return result;
}

namespace {

// One request frame into `frame`; its size, 0 when it could not be built.
uint16_t Request(uint8_t command, const void* data, uint16_t size, uint8_t* frame) {
    return BuildFrame(command, data, size, frame, kLargeFrameBuffer);
}

void Complete(const CONFIG_CONTEXT& context, intptr_t outcome) {
    if (context.Complete) context.Complete(outcome);
}

// An answer as one read brought it.
struct Answer {
    int32_t ok = 0;
    uint8_t command = 0;
    uint16_t length = 0;
    const uint8_t* data = nullptr;

    // Data bytes the frame really carries.
    uint32_t DataLength() const { return length > 0 ? length - 1u : 0u; }
};

Answer Parse(const uint8_t* buffer, int n) {
    Answer a;
    a.data = ParseFrame(buffer, static_cast<uint16_t>(n), &a.command, &a.length, &a.ok);
    return a;
}

}  // namespace

void fnWisSetConfigThread(CONFIG_CONTEXT* context) {
    const std::unique_ptr<CONFIG_CONTEXT> owned(context);
    if (!context) return;
    intptr_t confirmed = 0;
    try {
        CMillisecondClock clock;
        const uint64_t end = clock.Now() + context->TimeLimitMs;
        bool requestDue = true;
        uint64_t nextRequest = 0;
        uint8_t frame[kLargeFrameBuffer];
        uint8_t buffer[kLargeFrameBuffer];
        std::string from;
        const CProtocolThreads& threads = CProtocolThreads::Instance();

        while (clock.Now() < end && !threads.StopRequested()) {
            if (requestDue || clock.Now() > nextRequest) {
                // The caller's bytes as they are now: the record is read at every send.
                const uint16_t size = Request(CMD_WIS_SET_CONFIG, context->Params->Bytes,
                                              sizeof(TERMINALPARAMS), frame);
                WriteLibLog("Send CMD_WIS_SET_CONFIG (0x05)\r\nDump:\r\n", frame, size);
                context->Connector.WriteTo("", frame, size);
                nextRequest = clock.Now() + kWisRepeatMs;
                requestDue = false;
            }
            const int got = context->Connector.ReadFrom(from, buffer, sizeof buffer, &CheckFrame);
            // An answer repeated in the same read counts once.
            const int n = got > 0 ? static_cast<int>(AnswerSize(buffer, static_cast<uint32_t>(got),
                                                                sizeof buffer))
                                  : got;
            if (n > 0) {
                const Answer answer = Parse(buffer, n);
                if (answer.ok != 1) {
                    WriteLibLog(FormatText("[fnWisSetConfigThread] CRC error, from %s\r\nDump:\r\n",
                                           from.c_str()),
                                buffer, static_cast<uint32_t>(n));
                } else if (answer.command == CMD_WIS_RETCODE_OK) {
                    WriteLibLog(FormatText("Recv CMD_WIS_RETCODE_OK (0x33) from %s\r\nDump:\r\n",
                                           from.c_str()),
                                buffer, static_cast<uint32_t>(n));
                    confirmed = 1;
                    break;
                }
            }
            platform::SleepMs(kRoundPauseMs);
        }
    } catch (...) {
        // Nothing here throws but memory; the outcome is still posted.
    }
    Complete(*context, confirmed);
}

void fnWisGetConfigThread(CONFIG_CONTEXT* context) {
    const std::unique_ptr<CONFIG_CONTEXT> owned(context);
    if (!context) return;
    bool done = false;
    uint16_t value = 0;
    try {
        CMillisecondClock clock;
        const uint64_t end = clock.Now() + context->TimeLimitMs;
        int step = 1;
        bool requestDue = true;
        uint64_t nextRequest = 0;
        uint8_t frame[kLargeFrameBuffer];
        uint8_t buffer[kLargeFrameBuffer];
        std::string from;
        const CProtocolThreads& threads = CProtocolThreads::Instance();

        while (clock.Now() < end && !threads.StopRequested()) {
            if (requestDue || clock.Now() > nextRequest) {
                const uint8_t code = step == 1 ? CMD_WIS_GET_PARAMS : CMD_WIS_GET_WORD;
                const uint16_t size = Request(code, nullptr, 0, frame);
                WriteLibLog(FormatText("Send CMD_WIS_GET_* (0x%2.2X)\r\nDump:\r\n", code), frame,
                            size);
                context->Connector.WriteTo("", frame, size);
                nextRequest = clock.Now() + kWisRepeatMs;
                requestDue = false;
            }
            const int got = context->Connector.ReadFrom(from, buffer, sizeof buffer, &CheckFrame);
            // An answer repeated in the same read counts once.
            const int n = got > 0 ? static_cast<int>(AnswerSize(buffer, static_cast<uint32_t>(got),
                                                                sizeof buffer))
                                  : got;
            if (n > 0) {
                const Answer answer = Parse(buffer, n);
                if (answer.ok != 1) {
                    WriteLibLog(FormatText("[fnWisGetConfigThread] CRC error, from %s\r\nDump:\r\n",
                                           from.c_str()),
                                buffer, static_cast<uint32_t>(n));
                } else if (answer.command == CMD_WIS_DATA) {
                    WriteLibLog(
                        FormatText("Recv CMD_WIS_DATA (0x34) from %s\r\nDump:\r\n", from.c_str()),
                        buffer, static_cast<uint32_t>(n));
                    // Only bytes the frame carries are taken; those it lacks count as 0.
                    uint8_t taken[sizeof(TERMINALPARAMS)] = {};
                    const uint32_t carried = answer.DataLength();
                    std::memcpy(taken, answer.data,
                                carried < sizeof taken ? carried : sizeof taken);
                    if (step == 1) {
                        std::memcpy(context->Params->Bytes, taken, sizeof taken);
                        step = 2;
                        // Due "now": it goes out as soon as the clock has moved on.
                        nextRequest = clock.Now();
                        continue;
                    }
                    value = static_cast<uint16_t>((taken[0] << 8) | taken[1]);
                    done = true;
                    break;
                }
            }
            platform::SleepMs(kRoundPauseMs);
        }
    } catch (...) {
        // Nothing here throws but memory; the outcome is still posted.
    }
    // Low word 1, high word the value; an unsigned 32-bit number wherever lParam is wider.
    const uint32_t outcome = done ? (static_cast<uint32_t>(value) << 16) | 1u : 0u;
    Complete(*context, static_cast<intptr_t>(outcome));
}
