/*
 * Opens a connector, takes single answers from it and drives a request that is sent again and
 * again. Bytes pass from ReadAnswer, which cuts a read down to one answer, to ParseAnswer, whose
 * ok decides whether the repeating loop logs a CRC error or calls onAnswer. No state outlives a
 * call here: connector and callbacks are the caller's, deadlines are locals.
 */
#include "protocol/exchange.h"

#include <algorithm>

#include "core/clock.h"
#include "core/lib_log.h"
#include "core/text.h"
#include "platform/clock.h"
#include "protocol/frame.h"

int32_t OpenPrivateConnector(CConnector& connector, const char* type, const char* settings,
                             uint32_t readIntervalMs, uint32_t readTotalMs, uint32_t writeTotalMs) {
    if (connector.Create(type, settings) != 1) return -1;
    connector.SetTimeouts(readIntervalMs, readTotalMs, writeTotalMs);
    return connector.Open() == 1 ? 1 : -2;
}

int ReadAnswer(CConnector& connector, std::string& from, uint8_t* buffer, uint32_t capacity) {
    const int got = connector.ReadFrom(from, buffer, static_cast<int>(capacity), &CheckFrame);
    // Zero and negative results go back unchanged, since callers tell an empty read from a failed
    // one by the sign.
    if (got <= 0) return got;
    return static_cast<int>(
        AnswerSize(buffer, std::min(static_cast<uint32_t>(got), capacity), capacity));
}

ParsedAnswer ParseAnswer(const uint8_t* bytes, uint32_t size) {
    ParsedAnswer a;
    a.data = ParseFrame(bytes, static_cast<uint16_t>(size), &a.command, &a.length, &a.ok);
    return a;
}

void LogCrcError(const char* format, const std::string& from, const uint8_t* bytes, uint32_t size) {
    WriteLibLog(FormatText(format, from.c_str()), bytes, size);
}

void RunRepeatingExchange(const RepeatingExchange& exchange) {
    CMillisecondClock clock;
    // Checked only between rounds, so a read begun just before the end can carry the exchange past
    // durationMs.
    const uint64_t end = clock.Now() + exchange.durationMs;
    bool requestDue = true;
    uint64_t nextRequest = 0;
    uint8_t buffer[kLargeFrameBuffer];
    const uint32_t capacity = std::min<uint32_t>(exchange.receiveSize, sizeof buffer);
    std::string from;

    while (clock.Now() < end && !exchange.threads.StopRequested()) {
        if (requestDue || clock.Now() > nextRequest) {
            exchange.sendRequest();
            // Counted from after the send. With repeatMs 400 and a clock at 1000 here, the next
            // request waits for a round that sees 1401 or later.
            nextRequest = clock.Now() + exchange.repeatMs;
            requestDue = false;
        }
        // A negative result is treated like an empty read: the round pauses and the loop goes on
        // until the deadline or a stop.
        const int n = ReadAnswer(exchange.connector, from, buffer, capacity);
        if (n > 0) {
            const auto size = static_cast<uint32_t>(n);
            const ParsedAnswer answer = ParseAnswer(buffer, size);
            if (answer.ok != 1) {
                LogCrcError(exchange.crcErrorFormat, from, buffer, size);
            } else {
                const AnswerStep step = exchange.onAnswer(answer, from, buffer, size);
                if (step == AnswerStep::Ended) break;
                if (step == AnswerStep::RepeatSoon) {
                    // Due "now": it goes out as soon as the clock has moved on.
                    nextRequest = clock.Now();
                    continue;
                }
            }
        }
        platform::SleepMs(exchange.roundPauseMs);
    }
}
