// What every exchange with a scale shares: the private connector a search, probe or
// configuration exchange opens, the read of one answer (a repetition in the same read dropped),
// its parse, the log entry of a CRC error, and the loop of a request repeated until an answer
// ends it.
//
// Thread-safety: each call works on its caller's connector and buffers; only the log is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/threads.h"
#include "transport/connector.h"

// The timeouts of the private connectors of searches, probes and configuration exchanges (a
// probe's read total is its wait), and the pause between a repeating exchange's rounds.
inline constexpr uint32_t kReadIntervalMs = 100;
inline constexpr uint32_t kReadTotalMs = 500;
inline constexpr uint32_t kWriteTotalMs = 500;
inline constexpr uint32_t kRoundPauseMs = 50;

// Create, SetTimeouts and Open of a connector of the caller's own. 1 open; -1 Create failed;
// -2 Open failed. The connector is left as it is on failure.
int32_t OpenPrivateConnector(CConnector& connector, const char* type, const char* settings,
                             uint32_t readIntervalMs, uint32_t readTotalMs, uint32_t writeTotalMs);

// One read of the connector into `buffer` (`capacity` bytes): the read's result, an answer
// repeated in the same read counted once.
int ReadAnswer(CConnector& connector, std::string& from, uint8_t* buffer, uint32_t capacity);

// An answer as one read brought it.
struct ParsedAnswer {
    int32_t ok = 0;
    uint8_t command = 0;
    uint16_t length = 0;
    const uint8_t* data = nullptr;

    // Data bytes the frame really carries.
    uint32_t DataLength() const { return length > 0 ? length - 1u : 0u; }
};
ParsedAnswer ParseAnswer(const uint8_t* bytes, uint32_t size);

// The entry of an answer that failed its CRC: `format` with the `from` of the read, and the
// bytes.
void LogCrcError(const char* format, const std::string& from, const uint8_t* bytes, uint32_t size);

// What an accepted answer does to a repeating exchange.
enum class AnswerStep {
    Ignored,     // the exchange goes on; the round's pause follows
    RepeatSoon,  // the request goes out again as soon as the clock has moved on, no pause
    Ended,       // the exchange is over
};

// A request repeated every `repeatMs` (the first at once) until an answer ends it, `durationMs`
// have passed or the registry's threads are asked to stop; every round reads once and then
// pauses `roundPauseMs`. An answer failing its CRC is logged with `crcErrorFormat`.
struct RepeatingExchange {
    CConnector& connector;
    const CThreadRegistry& threads;
    uint64_t durationMs;
    uint32_t repeatMs;
    uint32_t roundPauseMs;
    uint32_t receiveSize;  // at most kLargeFrameBuffer
    const char* crcErrorFormat;
    // Builds, logs and writes the request.
    std::function<void()> sendRequest;
    // An answer that passed its CRC: its parse, the read's `from`, and the read's bytes (which
    // the step may change).
    std::function<AnswerStep(const ParsedAnswer&, const std::string& from, uint8_t* bytes,
                             uint32_t size)>
        onAnswer;
};

void RunRepeatingExchange(const RepeatingExchange& exchange);
