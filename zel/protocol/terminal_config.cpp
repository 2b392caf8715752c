/*
 * Runs one terminal-configuration exchange from the caller's request to its outcome.
 * StartConfigExchange picks log texts, memory check and thread body from one of two constant
 * records, opens a connector inside a fresh context and passes that context to a new thread. The
 * thread body gives RunRepeatingExchange a send step and an answer step, which share local
 * variables captured by reference, then reports through Complete and frees the context. The
 * caller's record is used in place, so it must outlive the exchange.
 */
#include "protocol/terminal_config.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/lib_log.h"
#include "platform/pointer_probe.h"
#include "protocol/commands.h"
#include "protocol/discovery_common.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"

namespace {

// What differs between the two exports.
struct ExportKind {
    const char* invalidParams;
    const char* settingsPrefix;
    const char* createFailed;
    const char* openFailed;
    const char* threadFailed;
    const char* unknownFailure;
    // True when the exchange fills the caller's record, which is then probed for writing; false
    // when it only reads the record.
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

// Failures after the record check share one tail that logs a text, frees the context and returns a
// code. Only a failed open yields ERROR_OPEN_PORT; a failed create or thread start returns
// ERROR_INVALID_ARG, told apart by the log alone.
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
        const int32_t opened = OpenPrivateConnector(context->Connector, type, settings,
                                                    kReadIntervalMs, kReadTotalMs, kWriteTotalMs);
        if (opened == -1) {
            failure = kind.createFailed;
        } else if (opened != 1) {
            failure = kind.openFailed;
            result = ERROR_OPEN_PORT;
        } else {
            context->TimeLimitMs = timeLimitMs;
            context->Complete = std::move(complete);
            context->Params = params;
            CONFIG_CONTEXT* const owned = context.get();
            const auto thread = kind.thread;
            // Ownership stays here until Start reports success, so a refused start still frees the
            // context below. After success the thread may already have deleted it: release merely
            // drops the pointer, and nothing may use the context after that.
            if (CProtocolThreads::Instance().Start([owned, thread] { thread(owned); })) {
                context.release();  // the thread's from here on
                return ZEL_NO_ERROR;
            }
            failure = kind.threadFailed;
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
    // The size of `frame` is not passed along, so it must hold at least kLargeFrameBuffer bytes. A
    // 20-byte record gives a frame of 20 + 8 = 28 bytes.
    return BuildFrame(command, data, size, frame, kLargeFrameBuffer);
}

// Calling an empty std::function throws, and the thread bodies call this outside their try blocks,
// so the test comes first.
void Complete(const CONFIG_CONTEXT& context, intptr_t outcome) {
    if (context.Complete) context.Complete(outcome);
}

}  // namespace

void fnWisSetConfigThread(CONFIG_CONTEXT* context) {
    // Frees the context when the body ends, after Complete has run, so the connector still exists
    // during the callback.
    const std::unique_ptr<CONFIG_CONTEXT> owned(context);
    if (!context) return;
    intptr_t confirmed = 0;
    try {
        uint8_t frame[kLargeFrameBuffer];
        RunRepeatingExchange(RepeatingExchange{
            context->Connector, CProtocolThreads::Instance(), context->TimeLimitMs, kWisRepeatMs,
            kRoundPauseMs, kLargeFrameBuffer,
            "[fnWisSetConfigThread] CRC error, from %s\r\nDump:\r\n",
            [&] {
                // The caller's bytes as they are now: the record is read at every send.
                const uint16_t size = Request(CMD_WIS_SET_CONFIG, context->Params->Bytes,
                                              sizeof(TERMINALPARAMS), frame);
                WriteLibLog("Send CMD_WIS_SET_CONFIG (0x05)\r\nDump:\r\n", frame, size);
                context->Connector.WriteTo("", frame, size);
            },
            [&](const ParsedAnswer& answer, const std::string& from, uint8_t* bytes,
                uint32_t size) {
                if (answer.command != CMD_WIS_RETCODE_OK) return AnswerStep::Ignored;
                WriteLibLog(
                    FormatText("Recv CMD_WIS_RETCODE_OK (0x33) from %s\r\nDump:\r\n", from.c_str()),
                    bytes, size);
                confirmed = 1;
                return AnswerStep::Ended;
            }});
    } catch (...) {
        // Nothing here throws but memory; the outcome is still posted.
    }
    Complete(*context, confirmed);
}

void fnWisGetConfigThread(CONFIG_CONTEXT* context) {
    const std::unique_ptr<CONFIG_CONTEXT> owned(context);
    if (!context) return;
    // Kept apart from value because 0 is a valid value: a received 0 gives outcome 1, no value
    // gives outcome 0.
    bool done = false;
    uint16_t value = 0;
    try {
        // The request that is due: 1 asks for the parameter block, 2 for the 16-bit value. It is
        // read at every send, so once the block has arrived a repeat asks for the value alone.
        int step = 1;
        uint8_t frame[kLargeFrameBuffer];
        RunRepeatingExchange(RepeatingExchange{
            context->Connector, CProtocolThreads::Instance(), context->TimeLimitMs, kWisRepeatMs,
            kRoundPauseMs, kLargeFrameBuffer,
            "[fnWisGetConfigThread] CRC error, from %s\r\nDump:\r\n",
            [&] {
                const uint8_t code = step == 1 ? CMD_WIS_GET_PARAMS : CMD_WIS_GET_WORD;
                const uint16_t size = Request(code, nullptr, 0, frame);
                WriteLibLog(FormatText("Send CMD_WIS_GET_* (0x%2.2X)\r\nDump:\r\n", code), frame,
                            size);
                context->Connector.WriteTo("", frame, size);
            },
            [&](const ParsedAnswer& answer, const std::string& from, uint8_t* bytes,
                uint32_t size) {
                if (answer.command != CMD_WIS_DATA) return AnswerStep::Ignored;
                WriteLibLog(
                    FormatText("Recv CMD_WIS_DATA (0x34) from %s\r\nDump:\r\n", from.c_str()),
                    bytes, size);
                // Only bytes the frame carries are taken; those it lacks count as 0.
                uint8_t taken[sizeof(TERMINALPARAMS)] = {};
                const uint32_t carried = answer.DataLength();
                // An answer with 8 data bytes fills taken[0..7] and leaves the other 12 at 0; one
                // with 30 is cut to 20, so the copy stays inside the array.
                std::memcpy(taken, answer.data, carried < sizeof taken ? carried : sizeof taken);
                if (step == 1) {
                    // The record changes now, before the value is known: if the second request
                    // stays unanswered, the outcome is 0 although the block was written.
                    std::memcpy(context->Params->Bytes, taken, sizeof taken);
                    step = 2;
                    return AnswerStep::RepeatSoon;
                }
                // The value comes high byte first, unlike the frame's own little-endian fields:
                // bytes 12 34 in hex give 0x1234 and the outcome 0x12340001.
                value = static_cast<uint16_t>((taken[0] << 8) | taken[1]);
                done = true;
                return AnswerStep::Ended;
            }});
    } catch (...) {
        // Nothing here throws but memory; the outcome is still posted.
    }
    // Low word 1, high word the value; an unsigned 32-bit number wherever lParam is wider.
    const uint32_t outcome = done ? (static_cast<uint32_t>(value) << 16) | 1u : 0u;
    Complete(*context, static_cast<intptr_t>(outcome));
}
