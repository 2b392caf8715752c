// Probes: CmdUDPPoll, a single poll on the caller's thread.
#include <cstring>
#include <string>

#include "core/lib_log.h"
#include "platform/clock.h"
#include "platform/pointer_probe.h"
#include "protocol/commands.h"
#include "protocol/discovery.h"
#include "protocol/discovery_common.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"

namespace {

// The poll goes out again once after this long, then every kRepollMs.
constexpr uint32_t kFirstRepollMs = 1000;
constexpr uint32_t kRepollMs = 400;
// The coarsest grain of the system's tick count (about 16 ms on Windows).
constexpr uint64_t kClockGrainMs = 20;
constexpr uint32_t kEmptyReadPauseMs = 10;

// The identity of an accepted answer: its first 26 data bytes, those it lacks as 0.
void TakeIdentity(const uint8_t* data, uint16_t length, UDP_RES_ID_DATA* identity) {
    if (!identity) return;
    std::memset(identity->Bytes, 0, sizeof identity->Bytes);
    const size_t dataLength = length > 0 ? length - 1u : 0u;
    std::memcpy(identity->Bytes, data,
                dataLength < sizeof identity->Bytes ? dataLength : sizeof identity->Bytes);
}

}  // namespace

int32_t CmdUDPPoll(const char* connectionType, const char* connectionSettings, uint32_t waitMs,
                   std::string* address, UDP_RES_ID_DATA* identity) {
    try {
        if (identity) std::memset(identity->Bytes, 0, sizeof identity->Bytes);
        const char* type = ReadableText(connectionType);
        const char* settings = ReadableText(connectionSettings);
        CConnector connector;
        const uint32_t wait = ClampMs(waitMs, kMinDiscoveryMs, kMaxDiscoveryMs);
        const int32_t opened =
            OpenPrivateConnector(connector, type, settings, kReadIntervalMs, wait, kWriteTotalMs);
        if (opened != 1) {
            connector.Destroy();
            return opened;
        }
        // The value of a successful Open stays the result when a read fails before an answer.
        int32_t result = opened;

        uint8_t poll[kSmallFrameBuffer];
        const uint16_t pollSize = BuildFrame(CMD_UDP_POLL, nullptr, 0, poll, sizeof poll);
        const std::string pollText =
            FormatText("DIRECT CMD_UDP_POLL (%s - %s)\r\nDump:\r\n", type, settings);
        const auto sendPoll = [&] {
            WriteLibLog(pollText, poll, pollSize);
            connector.WriteTo("", poll, pollSize);
        };
        sendPoll();

        CMillisecondClock clock;
        const uint64_t end = clock.Now() + wait;
        uint64_t repoll = clock.Now() + kFirstRepollMs;
        uint8_t buffer[kSmallFrameBuffer];
        std::string from;
        bool answered = false;
        for (;;) {
            if (clock.Now() > repoll) {
                sendPoll();
                repoll = clock.Now() + kRepollMs;
            }
            // A read waits no longer than the time left, so that a wake-up a tick before the
            // end cannot cost one more whole wait. Socket ports take this at once; a serial
            // port's reads keep the whole wait.
            const uint64_t before = clock.Now();
            const uint64_t left = end > before ? end - before : 1;
            connector.SetTimeouts(kReadIntervalMs, static_cast<uint32_t>(left), kWriteTotalMs);
            const int n = ReadAnswer(connector, from, buffer, sizeof buffer);
            if (n > 0) {
                if (address) *address = from;
                const ParsedAnswer answer = ParseAnswer(buffer, static_cast<uint32_t>(n));
                if (answer.ok == 1 && answer.command == CMD_UDP_RES_ID) {
                    WriteLibLog(
                        FormatText("Recv CMD_UDP_RES_ID from %s\r\nDump:\r\n", from.c_str()),
                        buffer, static_cast<uint32_t>(n));
                    TakeIdentity(answer.data, answer.length, identity);
                    result = 0;
                    answered = true;
                }
            }
            // A read that brought nothing and waited out all but a tick of the time left ends
            // the wait too: the system's wait and its tick count do not end on the same tick.
            const uint64_t after = clock.Now();
            if (after >= end || (n == 0 && after + kClockGrainMs >= end)) {
                if (!answered) result = -3;
                break;
            }
            // A broken connection brings nothing more: no use waiting for the end.
            if (answered || n < 0) break;
            // Nothing, at once (a TCP peer that has closed its end): not again at once.
            if (n == 0 && after - before < kClockGrainMs) platform::SleepMs(kEmptyReadPauseMs);
        }
        connector.Close();
        connector.Destroy();
        return result;
    } catch (...) {
        WriteLibLog("[CmdUDPPoll] Unknown exception\r\n");
        return -1;
    }
}
