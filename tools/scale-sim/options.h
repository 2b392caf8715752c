// What the simulator is told on its command line: the scales to play, what each holds and
// answers, and the faults each injects. The same option names change a running scale through
// the control command "set".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace scalesim {

// The way a request reached a scale.
enum class Via { Tcp, Udp, Serial };
const char* ViaName(Via via);

// A count that never runs out.
inline constexpr uint32_t kAlways = UINT32_MAX;

struct FaultConfig {
    // The first N matching requests are answered CMD_TCP_NACK instead.
    uint32_t nack = 0;
    // The first N matching requests get no answer at all.
    uint32_t silent = 0;
    // The first N answers carry a CRC with one bit changed.
    uint32_t corruptCrc = 0;
    // The first N answers go out in `splitPieces` writes with `splitPauseMs` between them
    // (kAlways: a write for every byte).
    uint32_t split = 0;
    uint32_t splitPieces = 2;
    uint32_t splitPauseMs = 200;
    // Answers wait `delayMs` before they go, the first `delayCount` of them.
    uint32_t delayMs = 0;
    uint32_t delayCount = kAlways;
    // The first N answers are preceded, in the same write, by `noiseBytes`.
    uint32_t noise = 0;
    Bytes noiseBytes = {0x00, 0xA5, 0x5A, 0x0D};
    // The first N answers are preceded by a whole frame of `strayCode`, in a write of its own,
    // `strayPauseMs` before the answer.
    uint32_t stray = 0;
    uint8_t strayCode = 0x40;  // CMD_TCP_FILE_STATUS
    uint32_t strayPauseMs = 100;
    // The first N answers carry a length field `lieBy` above (or below) what they hold; the CRC
    // is that of the bytes they do hold.
    uint32_t lieLength = 0;
    int32_t lieBy = 8;
    // The first N answers are preceded by a stream of noise (`noiseBytes` over and over, never
    // a signature unless they hold one) for `noiseStreamMs`, or until the connection fails with
    // kAlways; the answer follows a stream that ends in time.
    uint32_t noiseStream = 0;
    uint32_t noiseStreamMs = kAlways;
    // The first N answers go out twice: in the same write with `twicePauseMs` 0, else the
    // second in a write of its own after that pause.
    uint32_t twice = 0;
    uint32_t twicePauseMs = 0;
    // The first N answers are preceded, in the same write, by `falseSignatureBytes`: the start
    // of a signature that does not go on, or one whose frame is no frame.
    uint32_t falseSignature = 0;
    Bytes falseSignatureBytes = {0xF8, 0x55};
    // Every CMD_TCP_DFILE chunk with this CurNum is refused with CMD_TCP_BAD_DFILE (0: none).
    uint32_t badChunk = 0;
    // The N-th CMD_TCP_DFILE frame of the run, counted from 1, is refused (0: none).
    uint32_t badDfile = 0;
    // TCP: a connection is closed once it has brought K frames and the K-th is answered.
    uint32_t closeAfter = 0;
    // TCP: the answer to a connection's K-th frame is cut in its middle and the connection
    // closed there.
    uint32_t closeMidFrame = 0;
    // Those closes (close-after, close-mid-frame) with a reset instead of an orderly close.
    bool closeReset = false;
    // Which requests the request faults (nack, silent, corrupt-crc, split, delay, noise, stray)
    // count and act on; empty = every request.
    std::set<uint8_t> onlyCommands;
    std::set<Via> onlyVia;
};

enum class UdpMode { SameAsTcp, Port, Off };
enum class SerialMode { Auto, On, Off };

struct ScaleConfig {
    std::string name;
    // Where the TCP and UDP services listen. Answers go only to loopback senders unless
    // `answerAny` is set.
    std::string address = "127.0.0.1";
    bool answerAny = false;
    // nullopt = no TCP service; 0 = a free port chosen at start.
    std::optional<uint16_t> tcpPort = 0;
    UdpMode udpMode = UdpMode::SameAsTcp;
    uint16_t udpPort = 0;
    SerialMode serial = SerialMode::Auto;
    // A symbolic link to the pseudo-terminal, made at start and removed at exit.
    std::string serialLink;
    // The serial line's pace in baud (ten bits a byte: start, eight data bits, stop); 0 = as
    // fast as the pseudo-terminal carries bytes.
    uint32_t serialBaud = 0;

    // The file mask of CMD_TCP_FILE_STATUS.
    uint32_t mask = 0;
    // A fixed value for CMD_TCP_ACK_RESET_FILES; without it the answer is the mask after the
    // reset.
    std::optional<uint32_t> resetAnswer;
    // The data of CMD_UDP_RES_ID; empty = the default identity of the scale's number.
    Bytes identity;
    // The 20 terminal parameter bytes and the 16-bit value of CMD_WIS_GET_WORD.
    Bytes params = Bytes(20, 0);
    uint16_t word = 0;
    // Files held for CMD_TCP_REQ_UFILES, by file type. Type 101 fills the PLU table.
    std::map<uint8_t, Bytes> files;
    // File bytes per CMD_TCP_UFILE answer.
    uint32_t chunkSize = 1024;

    FaultConfig faults;
};

struct Options {
    std::vector<ScaleConfig> scales;
    bool help = false;
    bool verbose = false;
    bool exitOnEof = false;
    uint32_t exitAfterMs = 0;  // 0 = run until told to stop
    std::string dumpFile;      // written at exit (and by "dump" without a path)
    uint32_t maxRequests = 10000;
};

struct ParseResult {
    bool ok = false;
    std::string error;
    Options options;
};

// The arguments after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// What --help prints.
std::string HelpText();

// One scale option by its name without the dashes ("nack", "mask"), as the control command
// "set" gives it; flags take "on"/"off" (or nothing, meaning on). The error text, or empty.
std::string ApplyScaleOption(ScaleConfig& config, std::string_view name,
                             std::optional<std::string_view> value);

// Whether the scale option of that name takes a value (false: a flag); nullopt when there is
// no such option.
std::optional<bool> ScaleOptionTakesValue(std::string_view name);

// The identity a scale answers when none is configured: "TAVRIX-LBS-SIM-<n>" padded with zero
// bytes to 26.
Bytes DefaultIdentity(size_t scaleNumber);

// The bytes of a --file source: "hex:...", "text:...", "pattern:N" (byte i = i mod 251) or the
// path of a file to read. nullopt with a reason in `error`.
std::optional<Bytes> LoadFileSource(std::string_view source, std::string* error);

}  // namespace scalesim
