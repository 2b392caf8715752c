/*
 * Turns command-line arguments into an Options value and prints the help, both driven by one table
 * of scale options. Each table row pairs a name and help text with a function that checks a value
 * and writes it into a ScaleConfig. ParseCommandLine handles the global options itself and passes
 * every other name to ApplyScaleOption, which runs the row's function on a copy of the scale.
 * Checks report failure as text, and an empty string means success. Names and identities that were
 * not given are filled in last, once the number of scales is known.
 */
#include "options.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "platform_testing/pseudo_terminal.h"

namespace scalesim {
namespace {

// A lower bound, not a fixed size: --id and --id-text pad up to it and keep longer identities
// whole.
constexpr size_t kIdentitySize = 26;
// An exact size: --params refuses more bytes than this and pads fewer with zeros, so a configured
// block has this length.
constexpr size_t kParamsSize = 20;
// A CMD_TCP_UFILE frame must fit a 16-bit length with its 7-byte header and the command byte.
constexpr uint32_t kMaxChunkSize = 0xFFFF - 8;

using Apply = std::function<std::string(ScaleConfig&, std::string_view)>;

// One row of the table. The same row serves parsing and the help text, so the two cannot list
// different options.
struct ScaleOption {
    const char* name;
    const char* argument;  // null for a flag
    const char* help;
    // Checks the value and stores it in the config. It returns an empty string on success,
    // otherwise a phrase that reads on from "is not" in Bad, such as "a 16-bit number".
    Apply apply;
};

// Builds the full message from the phrase an apply function returned. With name "baud" and value
// "x" it reads: --baud: 'x' is not a number of baud from 0 to 4000000.
std::string Bad(std::string_view name, std::string_view value, const std::string& expected) {
    return "--" + std::string(name) + ": '" + std::string(value) + "' is not " + expected;
}

// A count: a number or "all".
Apply Count(uint32_t FaultConfig::*field) {
    // The member pointer is captured by value, so one function serves all the fault counters and
    // the closure can outlive this call in the static table.
    return [field](ScaleConfig& c, std::string_view v) -> std::string {
        if (v == "all") {
            c.faults.*field = kAlways;
            return {};
        }
        // The bound passed here is what makes the narrowing cast below lossless.
        const auto n = ParseUnsigned(v, UINT32_MAX);
        if (!n) return "a count (a number or all)";
        c.faults.*field = static_cast<uint32_t>(*n);
        return {};
    };
}

// Makes a range check for a numeric fault setting. ParseUnsigned enforces the upper end and the
// comparison with min the lower one. With 2 and 64, "65" gives no number and "1" parses but is
// below min, so both return "a number from 2 to 64".
Apply Number(uint32_t FaultConfig::*field, uint32_t min, uint32_t max) {
    return [field, min, max](ScaleConfig& c, std::string_view v) -> std::string {
        const auto n = ParseUnsigned(v, max);
        if (!n || *n < min) {
            return "a number from " + std::to_string(min) + " to " + std::to_string(max);
        }
        c.faults.*field = static_cast<uint32_t>(*n);
        return {};
    };
}

// Makes the function for an on/off member of ScaleConfig. The bare form of a flag arrives here as
// "on", because ApplyScaleOption puts that in for a missing value.
Apply Flag(bool ScaleConfig::*field) {
    return [field](ScaleConfig& c, std::string_view v) -> std::string {
        if (v == "on") {
            c.*field = true;
        } else if (v == "off") {
            c.*field = false;
        } else {
            return "on or off";
        }
        return {};
    };
}

// Port 0 is a valid result here, so callers must test the optional itself and not the number in
// it.
std::optional<uint16_t> ParsePort(std::string_view v) {
    const auto n = ParseUnsigned(v, 0xFFFF);
    if (!n) return std::nullopt;
    return static_cast<uint16_t>(*n);
}

// Cuts at commas and drops empty items, so "tcp,,udp," gives "tcp" and "udp": the second comma and
// the trailing one each leave a stretch of length 0. The items are views into the text, which must
// outlive them.
std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start) items.push_back(text.substr(start, end - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

// The table is built on the first call and lives until the program ends, so pointers and
// references to its rows stay valid. Its order is the order in which the help lists the options.
// An apply function may write fields before it finds an error, because ApplyScaleOption hands it a
// copy.
const std::vector<ScaleOption>& ScaleOptions() {
    static const std::vector<ScaleOption> options = {
        {"name", "TEXT", "a label for the scale in its start-up line and dumps (default scaleN)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             c.name = std::string(v);
             return {};
         }},
        {"address", "IPv4",
         "where its TCP and UDP services listen (default 127.0.0.1; 0.0.0.0 for every "
         "adapter)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             int parts = 0;
             size_t start = 0;
             for (;;) {
                 const size_t dot = v.find('.', start);
                 const auto part = v.substr(
                     start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
                 // The length check also refuses padded parts such as 0001, whatever their value.
                 if (!ParseUnsigned(part, 255) || part.size() > 3) return "a dotted IPv4 address";
                 ++parts;
                 if (dot == std::string_view::npos) break;
                 start = dot + 1;
             }
             if (parts != 4) return "a dotted IPv4 address";
             c.address = std::string(v);
             return {};
         }},
        {"answer-any", nullptr,
         "answer senders of any address; without it only 127.0.0.0/8 gets answers",
         Flag(&ScaleConfig::answerAny)},
        {"tcp", "PORT|off", "the TCP port (default 0: a free one, printed at start)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             // Off is an empty optional, which leaves the number 0 free to ask for any unused
             // port.
             if (v == "off") {
                 c.tcpPort.reset();
                 return {};
             }
             const auto p = ParsePort(v);
             if (!p) return "a port number or off";
             c.tcpPort = *p;
             return {};
         }},
        {"udp", "PORT|same|off",
         "the UDP port (default same: the number of the TCP port, as a scale has it; 0: a free "
         "one)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             if (v == "off") {
                 c.udpMode = UdpMode::Off;
             } else if (v == "same") {
                 c.udpMode = UdpMode::SameAsTcp;
             } else {
                 const auto p = ParsePort(v);
                 if (!p) return "a port number, same or off";
                 // The mode and the number are set together. A later "off" or "same" changes the
                 // mode and leaves the old number standing, so udpPort has a meaning only in this
                 // mode.
                 c.udpMode = UdpMode::Port;
                 c.udpPort = *p;
             }
             return {};
         }},
        {"serial", "on|off|auto",
         "the serial line on a pseudo-terminal (default auto: on where the system has "
         "pseudo-terminals)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             if (v == "on") {
                 c.serial = SerialMode::On;
             } else if (v == "off") {
                 c.serial = SerialMode::Off;
             } else if (v == "auto") {
                 c.serial = SerialMode::Auto;
             } else {
                 return "on, off or auto";
             }
             return {};
         }},
        {"serial-link", "PATH",
         "also make PATH a symbolic link to the pseudo-terminal (removed at exit)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             c.serialLink = std::string(v);
             return {};
         }},
        {"baud", "N",
         "pace the serial line at N baud, ten bits a byte, as a real line carries them "
         "(default 0: as fast as the pseudo-terminal goes)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             // At ten bits a byte, 9600 here stands for 960 bytes a second.
             const auto n = ParseUnsigned(v, 4000000);
             if (!n) return "a number of baud from 0 to 4000000";
             c.serialBaud = static_cast<uint32_t>(*n);
             return {};
         }},
        {"mask", "N", "the file mask answered to CMD_TCP_GET_STATUS (default 0)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             const auto n = ParseUnsigned(v, UINT32_MAX);
             if (!n) return "a 32-bit number";
             c.mask = static_cast<uint32_t>(*n);
             return {};
         }},
        {"reset-answer", "N|auto",
         "the mask answered to CMD_TCP_RESET_FILES (default auto: the mask after the reset)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             // An empty optional stands for auto, so that 0 can still be given as a fixed answer.
             if (v == "auto") {
                 c.resetAnswer.reset();
                 return {};
             }
             const auto n = ParseUnsigned(v, UINT32_MAX);
             if (!n) return "a 32-bit number or auto";
             c.resetAnswer = static_cast<uint32_t>(*n);
             return {};
         }},
        {"id", "HEX",
         "the identity answered to CMD_UDP_POLL, in hex; shorter than 26 bytes is padded with "
         "zeros, longer is sent whole",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             auto b = ParseHex(v);
             if (!b) return "hex bytes";
             // From here on the identity holds at least 26 bytes. ParseCommandLine relies on that:
             // an empty identity tells it that none was given and that it has to make the default
             // one.
             if (b->size() < kIdentitySize) b->resize(kIdentitySize, 0);
             c.identity = std::move(*b);
             return {};
         }},
        {"id-text", "TEXT", "the identity as text bytes, padded with zeros to 26",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             c.identity.assign(v.begin(), v.end());
             // Even an empty text ends up as 26 zero bytes, which counts as a given identity and
             // is not replaced by the default.
             if (c.identity.size() < kIdentitySize) c.identity.resize(kIdentitySize, 0);
             return {};
         }},
        {"params", "HEX",
         "the 20 terminal parameter bytes answered to CMD_WIS_GET_PARAMS (fewer are padded with "
         "zeros; default all zero); CMD_WIS_SET_CONFIG replaces them",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             auto b = ParseHex(v);
             // Too many bytes are an error, not cut off, so the resize below can only add zeros.
             if (!b || b->size() > kParamsSize) return "at most 20 hex bytes";
             b->resize(kParamsSize, 0);
             c.params = std::move(*b);
             return {};
         }},
        {"word", "N", "the 16-bit value answered to CMD_WIS_GET_WORD, high byte first (default 0)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             const auto n = ParseUnsigned(v, 0xFFFF);
             if (!n) return "a 16-bit number";
             c.word = static_cast<uint16_t>(*n);
             return {};
         }},
        {"file", "TYPE=SOURCE",
         "hold a file of that type for CMD_TCP_REQ_UFILES; SOURCE is hex:BYTES, text:TEXT, "
         "pattern:N (N bytes, byte i = i mod 251) or a path; type 101 fills the PLU table",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             // The first '=' divides type and source, so the source may hold more of them:
             // 7=text:a=b is type 7 with the text a=b.
             const size_t eq = v.find('=');
             if (eq == std::string_view::npos) return "TYPE=SOURCE";
             const auto type = ParseUnsigned(v.substr(0, eq), 0xFF);
             if (!type) return "TYPE=SOURCE with a file type from 0 to 255";
             std::string error;
             // The source is read while the option is applied, so an unreadable path fails at
             // once, and later changes to that file on disk do not reach the scale.
             auto bytes = LoadFileSource(v.substr(eq + 1), &error);
             if (!bytes) return "TYPE=SOURCE with a usable source (" + error + ")";
             // Different types add up over several --file options; the same type given again
             // replaces the earlier bytes.
             c.files[static_cast<uint8_t>(*type)] = std::move(*bytes);
             return {};
         }},
        {"chunk-size", "N", "file bytes per CMD_TCP_UFILE answer (default 1024)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             const auto n = ParseUnsigned(v, kMaxChunkSize);
             // Zero needs its own check, since ParseUnsigned bounds only the upper end; a chunk
             // without file bytes could never carry a file across.
             if (!n || *n == 0) return "a number from 1 to 65527";
             c.chunkSize = static_cast<uint32_t>(*n);
             return {};
         }},
        {"nack", "N|all", "answer CMD_TCP_NACK to the first N matching requests",
         Count(&FaultConfig::nack)},
        {"silent", "N|all", "answer nothing to the first N matching requests",
         Count(&FaultConfig::silent)},
        {"corrupt-crc", "N|all", "send the first N answers with a wrong CRC",
         Count(&FaultConfig::corruptCrc)},
        {"split", "N|all", "send the first N answers in pieces (see --split-pieces, --split-pause)",
         Count(&FaultConfig::split)},
        {"split-pieces", "P|bytes",
         "pieces of a split answer (2..64, default 2; bytes: a write for every byte)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             if (v == "bytes") {
                 // kAlways doubles as the mark for one write per byte. The numeric form stops at
                 // 64.
                 c.faults.splitPieces = kAlways;
                 return {};
             }
             // Number does both the range check and the store. Its phrase is replaced because it
             // would not mention "bytes" as a choice.
             return Number(&FaultConfig::splitPieces, 2, 64)(c, v).empty()
                        ? std::string()
                        : "a number from 2 to 64, or bytes";
         }},
        {"split-pause", "MS", "pause between the pieces (default 200)",
         Number(&FaultConfig::splitPauseMs, 0, 600000)},
        {"delay", "MS", "wait MS before each answer (default 0)",
         Number(&FaultConfig::delayMs, 0, 600000)},
        {"delay-count", "N|all", "delay only the first N answers (default all)",
         Count(&FaultConfig::delayCount)},
        {"noise", "N|all", "send noise bytes in front of the first N answers, in the same write",
         Count(&FaultConfig::noise)},
        {"noise-bytes", "HEX", "the noise (default 00a55a0d)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             auto b = ParseHex(v);
             // An empty value is refused because --noise-stream repeats these bytes over and over,
             // which needs at least one.
             if (!b || b->empty()) return "one or more hex bytes";
             c.faults.noiseBytes = std::move(*b);
             return {};
         }},
        {"stray", "N|all",
         "send a whole frame of --stray-code before the first N answers, in a write of its own",
         Count(&FaultConfig::stray)},
        {"stray-code", "CODE", "the stray frame's command (default CMD_TCP_FILE_STATUS)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             const auto code = ParseCommand(v);
             if (!code) return "a command name or number";
             c.faults.strayCode = *code;
             return {};
         }},
        {"stray-pause", "MS", "pause between the stray frame and the answer (default 100)",
         Number(&FaultConfig::strayPauseMs, 0, 600000)},
        {"lie-length", "N|all",
         "send the first N answers with a length field that claims more or fewer bytes than "
         "they hold (see --lie-by)",
         Count(&FaultConfig::lieLength)},
        {"lie-by", "D",
         "how far the lying length field is off: +D claims more, -D fewer (default +8)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             // The sign is taken off first and only the digits go to ParseUnsigned: "-8" becomes
             // negative with "8", while "+8" and "8" give the same result.
             const bool negative = !v.empty() && v[0] == '-';
             const std::string_view digits =
                 !v.empty() && (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
             const auto n = ParseUnsigned(digits, 0xFFFF);
             // An offset of 0 would leave the length field true, so it is no lie to configure.
             if (!n || *n == 0) return "a signed number from -65535 to +65535, not 0";
             // The cast comes before the minus so that the negation is done on a signed value.
             // With at most 65535 it fits an int32_t either way.
             c.faults.lieBy = negative ? -static_cast<int32_t>(*n) : static_cast<int32_t>(*n);
             return {};
         }},
        {"noise-stream", "N|all",
         "stream noise (--noise-bytes over and over) before the first N answers, for "
         "--noise-stream-ms",
         Count(&FaultConfig::noiseStream)},
        {"noise-stream-ms", "MS|close",
         "how long a noise stream lasts before the answer follows (default close: until the "
         "connection fails, or the run ends over UDP)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             if (v == "close") {
                 c.faults.noiseStreamMs = kAlways;
                 return {};
             }
             // A timed stream lasts an hour at most; a longer one has to be "close", which is
             // stored as kAlways.
             const auto n = ParseUnsigned(v, 3600000);
             if (!n || *n == 0) return "a number from 1 to 3600000, or close";
             c.faults.noiseStreamMs = static_cast<uint32_t>(*n);
             return {};
         }},
        {"twice", "N|all",
         "send the first N answers twice: in one write, or apart with --twice-pause",
         Count(&FaultConfig::twice)},
        {"twice-pause", "MS",
         "pause before the second copy, in a write of its own (default 0: the same write)",
         Number(&FaultConfig::twicePauseMs, 0, 600000)},
        {"false-signature", "N|all",
         "send --false-signature-bytes in front of the first N answers, in the same write",
         Count(&FaultConfig::falseSignature)},
        {"false-signature-bytes", "HEX",
         "the false signature (default f855: a signature's start that does not go on)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             auto b = ParseHex(v);
             if (!b || b->empty()) return "one or more hex bytes";
             c.faults.falseSignatureBytes = std::move(*b);
             return {};
         }},
        {"bad-chunk", "K", "refuse every CMD_TCP_DFILE chunk whose CurNum is K (0: none)",
         Number(&FaultConfig::badChunk, 0, 0xFFFF)},
        {"bad-dfile", "N", "refuse the N-th CMD_TCP_DFILE frame of the run, from 1 (0: none)",
         Number(&FaultConfig::badDfile, 0, UINT32_MAX)},
        {"close-after", "K",
         "TCP: close each connection after its K-th frame has been answered (0: never)",
         Number(&FaultConfig::closeAfter, 0, UINT32_MAX)},
        {"close-mid-frame", "K",
         "TCP: cut the answer to each connection's K-th frame in its middle and close the "
         "connection there (0: never)",
         Number(&FaultConfig::closeMidFrame, 0, UINT32_MAX)},
        {"close-reset", nullptr,
         "close those connections (close-after, close-mid-frame) with a reset, not an orderly "
         "close",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             // Spelled out because Flag takes a member of ScaleConfig, and closeReset belongs to
             // the fault settings inside it.
             if (v != "on" && v != "off") return "on or off";
             c.faults.closeReset = v == "on";
             return {};
         }},
        {"fault-on", "CODES|all",
         "the request faults act only on these commands (names or numbers, comma-separated)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             // Clearing first makes a repeated --fault-on replace the earlier list, not extend it.
             // The empty set that "all" leaves behind stands for no restriction.
             c.faults.onlyCommands.clear();
             if (v == "all") return {};
             for (const auto item : SplitList(v)) {
                 const auto code = ParseCommand(item);
                 // A bad item in the middle returns with part of the list inserted. That does no
                 // harm, since the copy being filled is then thrown away by ApplyScaleOption.
                 if (!code) return "command names or numbers, comma-separated, or all";
                 c.faults.onlyCommands.insert(*code);
             }
             return {};
         }},
        {"fault-via", "LIST|all",
         "the request faults act only on requests that came this way (tcp, udp, serial)",
         [](ScaleConfig& c, std::string_view v) -> std::string {
             // Works like --fault-on: a new list replaces the old one, and an empty set means
             // requests from every way in.
             c.faults.onlyVia.clear();
             if (v == "all") return {};
             for (const auto item : SplitList(v)) {
                 if (item == "tcp") {
                     c.faults.onlyVia.insert(Via::Tcp);
                 } else if (item == "udp") {
                     c.faults.onlyVia.insert(Via::Udp);
                 } else if (item == "serial") {
                     c.faults.onlyVia.insert(Via::Serial);
                 } else {
                     return "tcp, udp, serial (comma-separated) or all";
                 }
             }
             return {};
         }},
    };
    return options;
}

// Returns a pointer into the static table, valid for the whole run, or null for an unknown name.
// The name comes without its leading dashes.
const ScaleOption* FindScaleOption(std::string_view name) {
    for (const auto& o : ScaleOptions()) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// The column where the help texts start. HelpText pads the option names to it and Wrapped indents
// its further lines to it, so both must use the same value.
constexpr size_t kHelpIndent = 25;
constexpr size_t kHelpWidth = 99;

// The text broken at blanks into lines that end before kHelpWidth, each after the first
// indented to kHelpIndent.
std::string Wrapped(std::string_view text) {
    std::string out;
    // Starts at the indent, not at 0, because the caller has already filled the line up to there.
    size_t column = kHelpIndent;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(pos, end - pos);
        // The 1 is the blank before the word: at column 95 a word of three letters ends at 99 and
        // fits, one of four goes to the next line. The first test keeps a word too long for any
        // line from being pushed down again and leaving an empty line.
        if (column > kHelpIndent && column + 1 + word.size() > kHelpWidth) {
            out += "\n" + std::string(kHelpIndent, ' ');
            column = kHelpIndent;
        } else if (column > kHelpIndent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps over the blank, which is written again only if the next word stays on this line.
        // After the last word pos lies past the end and the loop stops.
        pos = end + 1;
    }
    return out;
}

}  // namespace

// The names are string literals, so the pointer can be kept. The switch has no default, which lets
// compilers warn when a new way in is added without a name.
const char* ViaName(Via via) {
    switch (via) {
        case Via::Tcp:
            return "tcp";
        case Via::Udp:
            return "udp";
        case Via::Serial:
            return "serial";
    }
    return "?";
}

// Makes an identity that differs from scale to scale. For scale 0 the text takes 16 bytes and ten
// zeros fill it up to 26; with the at most 64 scales of ParseCommandLine the number has two digits
// at most, so the resize cuts nothing off.
Bytes DefaultIdentity(size_t scaleNumber) {
    const std::string text = "TAVRIX-LBS-SIM-" + std::to_string(scaleNumber);
    Bytes id(text.begin(), text.end());
    id.resize(kIdentitySize, 0);
    return id;
}

// Tries the three prefixes in turn and takes everything else as a path, so a file whose name
// begins with "hex:" has to be given as ./hex:... instead. Empty bytes are a valid result; only
// nullopt means failure.
std::optional<Bytes> LoadFileSource(std::string_view source, std::string* error) {
    // Callers may pass null when they do not need the reason. The string is written on failure
    // only.
    auto fail = [&](std::string why) -> std::optional<Bytes> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (source.substr(0, 4) == "hex:") {
        auto b = ParseHex(source.substr(4));
        if (!b) return fail("hex:BYTES with pairs of hex digits");
        return b;
    }
    if (source.substr(0, 5) == "text:") return Bytes(source.begin() + 5, source.end());
    if (source.substr(0, 8) == "pattern:") {
        // The limit of 16 MiB, 16777216 bytes, bounds what a mistyped number can make the next
        // line allocate.
        const auto n = ParseUnsigned(source.substr(8), 16u << 20);
        if (!n) return fail("pattern:N with N up to 16 MiB");
        Bytes b(static_cast<size_t>(*n));
        // Since 251 is prime, the pattern does not line up with chunk sizes that are powers of
        // two. With 1024-byte chunks the first three begin with 0, 20 and 40, so swapped or
        // repeated chunks show in the data.
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 251);
        return b;
    }
    // Binary mode keeps the bytes as they are on systems that translate line ends in text files.
    std::ifstream in{std::string(source), std::ios::binary};
    if (!in) return fail("cannot read the file " + std::string(source));
    // Stream buffer iterators copy every byte, blanks and line ends included, which formatted
    // reading would skip.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Has three outcomes: nullopt for an unknown name, true when a value is required, false for a
// flag. A flag may still be given "on" or "off" through ApplyScaleOption.
std::optional<bool> ScaleOptionTakesValue(std::string_view name) {
    const ScaleOption* option = FindScaleOption(name);
    if (!option) return std::nullopt;
    return option->argument != nullptr;
}

// Looks the name up, settles a missing value, then runs the row's function. It returns an empty
// string on success and a complete message otherwise. The config is replaced only after the
// function has accepted the value, so callers need not undo anything.
std::string ApplyScaleOption(ScaleConfig& config, std::string_view name,
                             std::optional<std::string_view> value) {
    const ScaleOption* option = FindScaleOption(name);
    if (!option) return "unknown option --" + std::string(name);
    if (!value) {
        if (option->argument) return "--" + std::string(name) + " needs a value";
        // A bare flag means on: --answer-any and --answer-any=on do the same.
        value = "on";
    }
    // A failed option leaves the scale as it was.
    ScaleConfig changed = config;
    const std::string expected = option->apply(changed, *value);
    if (!expected.empty()) return Bad(name, *value, expected);
    config = std::move(changed);
    return {};
}

// Reads the arguments from left to right. Scale options go into defaults until the first --scale
// and from then on into the newest section, which began as a copy of defaults. So --mask 1 --scale
// --mask 2 --scale gives two scales with masks 2 and 1. Checks that need the whole line, and the
// generated names, come after the loop.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    Options& o = result.options;
    ScaleConfig defaults;
    std::vector<ScaleConfig> sections;
    std::optional<uint32_t> count;
    // Returns a copy of the result as far as it was filled. Its options may be incomplete, so
    // callers must look at ok first, as main does.
    auto fail = [&](std::string error) {
        result.ok = false;
        result.error = std::move(error);
        return result;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Called with position 0, rfind tests just the prefix. The size check refuses a bare "--",
        // which has no name after it.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            return fail("unexpected argument '" + arg + "' (options begin with --)");
        }
        std::string name = arg.substr(2);
        std::optional<std::string> inlineValue;
        // Only the first '=' counts, so --file=7=hex:00 yields the name "file" and the value
        // "7=hex:00". The value must be copied out before the name is shortened.
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // The value of an option that takes one: after '=' or the next argument.
        auto takeValue = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            // Advances the loop's index, so it may run only once per option. The next argument is
            // taken whatever it looks like: --lie-by -8 works, and --name --tcp calls the scale
            // "--tcp".
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        // A missing value and a bad one both come back as nullopt, so each caller has one message
        // for the two cases.
        auto number = [&](uint64_t max) -> std::optional<uint64_t> {
            const auto v = takeValue();
            return v ? ParseUnsigned(*v, max) : std::nullopt;
        };

        if (name == "help") {
            // Parsing goes on after this, so an error elsewhere on the line wins: --help --bogus
            // fails with the unknown option.
            o.help = true;
        } else if (name == "verbose") {
            o.verbose = true;
        } else if (name == "exit-on-eof") {
            o.exitOnEof = true;
        } else if (name == "exit-after") {
            const auto n = number(UINT32_MAX);
            if (!n) return fail("--exit-after needs milliseconds");
            o.exitAfterMs = static_cast<uint32_t>(*n);
        } else if (name == "dump-file") {
            const auto v = takeValue();
            if (!v || v->empty()) return fail("--dump-file needs a path");
            o.dumpFile = *v;
        } else if (name == "max-requests") {
            const auto n = number(UINT32_MAX);
            if (!n) return fail("--max-requests needs a number");
            o.maxRequests = static_cast<uint32_t>(*n);
        } else if (name == "scales") {
            const auto n = number(64);
            if (!n || *n == 0) return fail("--scales needs a number from 1 to 64");
            // Kept as an optional and not as a plain 1, so that even --scales 1 together with
            // --scale is noticed below.
            count = static_cast<uint32_t>(*n);
        } else if (name == "scale") {
            // The number form belongs to --scales. Written as --scale 2, the "2" is refused on the
            // next round as an unexpected argument.
            if (inlineValue) return fail("--scale takes no value");
            // No option reaches defaults once a section exists, so every section starts from the
            // same values.
            sections.push_back(defaults);
            if (sections.size() > 64) return fail("at most 64 scales");
        } else {
            const ScaleOption* option = FindScaleOption(name);
            if (!option) return fail("unknown option --" + name + " (see --help)");
            std::optional<std::string> value = inlineValue;
            // Only options with an argument take the next word. A flag gets a value through '='
            // alone: --answer-any off fails on "off" as an unexpected argument.
            if (option->argument && !value) {
                value = takeValue();
                if (!value) return fail("--" + name + " needs a value: " + option->argument);
            }
            // Looked up anew for each option, since adding a section can move the others in
            // memory.
            ScaleConfig& target = sections.empty() ? defaults : sections.back();
            const std::string error = ApplyScaleOption(
                target, name, value ? std::optional<std::string_view>(*value) : std::nullopt);
            if (!error.empty()) return fail(error);
        }
    }

    // Tested after the loop because the two may come in either order.
    if (count && !sections.empty()) return fail("--scales and --scale do not go together");
    // Without --scale the defaults themselves become the scales, so there is at least one section
    // from here on.
    if (sections.empty()) sections.assign(count.value_or(1), defaults);
    for (size_t n = 0; n < sections.size(); ++n) {
        ScaleConfig& s = sections[n];
        // Filled in after the copies are made, so that each scale gets its own number, from 0. A
        // name given before the first --scale, or together with --scales, is not empty and is
        // shared by all of them; the identity works the same way.
        if (s.name.empty()) s.name = "scale" + std::to_string(n);
        if (s.identity.empty()) s.identity = DefaultIdentity(n);
    }
    o.scales = std::move(sections);
    result.ok = true;
    return result;
}

// Puts together a fixed text, one entry per row of the option table, and a fixed ending. The scale
// options follow the table by themselves, but the global options are typed out here, including the
// range 1..64 that ParseCommandLine checks, and have to be kept in step by hand.
std::string HelpText() {
    std::ostringstream out;
    out << R"(scale-sim: plays one or more Tavrix LBS label scales on this machine, for tests, demos
and anyone without a scale at hand. Each scale answers the scale protocol (framed, CRC-checked)
on a TCP port, a UDP port and a serial line on a pseudo-terminal.

Usage: scale-sim [OPTIONS] [--scale [SCALE OPTIONS]]...

  Scale options given before the first --scale apply to every scale; each --scale starts a
  scale of its own, whose options follow it. Without --scale, --scales N plays N alike scales
  (default 1).

What each scale answers (on every way in):
  CMD_UDP_POLL         CMD_UDP_RES_ID with the identity (--id)
  CMD_WIS_GET_PARAMS   CMD_WIS_DATA with the 20 parameter bytes (--params)
  CMD_WIS_GET_WORD     CMD_WIS_DATA with the 16-bit value, high byte first (--word)
  CMD_WIS_SET_CONFIG   stores 20 parameter bytes, answers CMD_WIS_RETCODE_OK
  CMD_TCP_GET_STATUS   CMD_TCP_FILE_STATUS with the file mask (--mask)
  CMD_TCP_RESET_FILES  clears the mask's bits from the file mask (bit 0 also empties the PLU
                       table) and answers CMD_TCP_ACK_RESET_FILES with the mask left
                       (--reset-answer)
  CMD_TCP_DFILE        stores the chunk and answers CMD_TCP_ACK_DFILE with the chunk's
                       FileType, Nums and CurNum; a chunk whose DataLen differs from the bytes
                       that came, or with CurNum 0 or above Nums, is refused with
                       CMD_TCP_BAD_DFILE (same five bytes). Chunk 1 (or another Nums) starts a
                       file again; once a file has every chunk it is held for uploads, and a
                       file of type 101 goes into the PLU table: its bytes are split into
                       records by their size field (or kept whole when they do not split),
                       each kept under its first four bytes, a later one replacing an earlier.
  CMD_TCP_REQ_UFILES   CMD_TCP_UFILE with chunk CurNum of the held file (type 101: the PLU
                       records in key order) and its Nums, or CMD_TCP_ERR_UFILE with the five
                       request bytes when there is no such file (or it is empty) or chunk.
  A TCP or serial frame with a wrong CRC, or with an unknown command, is answered
  CMD_TCP_NACK; over UDP such frames are ignored. Bytes in front of a frame are dropped, as is
  a signature whose length field is 0 or claims more than 4 KiB; an incomplete frame is
  dropped after 2 s without more bytes. A datagram stands alone: frames do not continue from
  one datagram into the next.

Output: one JSON object per line on standard output.
  {"event":"scale","scale":0,"name":"scale0","address":"127.0.0.1","tcp":PORT,"udp":PORT,
   "serial":"/dev/pts/N"}       one per scale at start ("tcp", "udp", "serial" null when off;
                                "serial_link":PATH with --serial-link)
  {"event":"ready","scales":N}  after the last of them: every service is listening
  {"event":"dump","scales":[...]}, {"event":"ok",...}, {"event":"error","message":...}
                                answers to control commands
  {"event":"exit","scales":[...]}  the final dump, when the simulator ends
  Diagnostics go to standard error (each request with --verbose).

Control: one command per line on standard input.
  dump [PATH]            the dump as an "event":"dump" line, or written to PATH (then
                         {"event":"ok","command":"dump","file":PATH}); without PATH and with
                         --dump-file, that file is written too
  set SCALE OPTION [VALUE]...  change scale options at run time, by their names without the
                         dashes (set 0 nack 3 fault-on CMD_TCP_DFILE); SCALE is a number or all;
                         the fault counters start again; address, tcp, udp, serial and
                         serial-link stay as they were at start
  clear [SCALE]          forget what was received and restore the configured files, PLU
                         table, mask and parameters; the fault counters start again
  ping                   {"event":"pong"}: the commands before it have been done
  quit                   end (as does end of input with --exit-on-eof, SIGINT or SIGTERM)
  help                   this text on standard error

Dump: per scale {"scale","name","tcp","udp","serial","mask","identity","params","word",
  "plu":[{"key","size","hex","fields"?}...] in key order,
  "files":[{"type","size","origin":"configured"|"received","hex"}...],
  "transfers":[{"type","nums","chunks":[CurNum...]}...] (files still incomplete),
  "faults_left":{COUNT:N|"all"...},
  "requests":[{"seq","via","from","kind":"frame"|"bad-crc"|"noise"|"partial","command",
              "name","data","raw"?,"header"?,"note"?,"answer","answer_data"?,
              "faults":[...]}...] in the order they came (a request is there before its
              answer goes),
  "requests_dropped","counts":{NAME:N...},"connections"}. Bytes are lower-case hex; "header"
  holds the chunk header or request fields (type, nums, cur, len) or a reset's mask; the PLU
  "fields" (present when a record has the PLU layout) decode it, texts from Windows-1251.

Global options:
  --help                 this text
  --scales N             N alike scales (1..64)
  --scale                start the options of one more scale
  --verbose              log every request and answer on standard error
  --exit-on-eof          end when standard input ends (for a parent that may die)
  --exit-after MS        end after MS milliseconds
  --dump-file PATH       write the dump to PATH at exit
  --max-requests N       keep at most N requests per scale in the dump (default 10000)

Scale options:
)";
    for (const auto& o : ScaleOptions()) {
        std::string left = std::string("  --") + o.name;
        if (o.argument) left += std::string(" ") + o.argument;
        out << left;
        // A name part shorter than the indent is padded, which leaves at least one blank: "  --tcp
        // PORT|off" has 16 characters and gets 9. One that reaches the indent, such as "
        // --false-signature-bytes HEX" with 29, puts its text on the next line.
        if (left.size() < kHelpIndent) {
            out << std::string(kHelpIndent - left.size(), ' ');
        } else {
            out << "\n" << std::string(kHelpIndent, ' ');
        }
        // Wrapped counts from the indent, so it must be written only after the branches above have
        // brought the line to that column.
        out << Wrapped(o.help) << "\n";
    }
    out << R"(
  Request faults count and act only on requests that match --fault-on and --fault-via, and
  are taken in this order: silent, nack; then the answer that goes is changed by corrupt-crc,
  lie-length, false-signature, noise, split, twice, delay, noise-stream and stray (on the wire:
  the delay, the noise stream, the stray frame, then the answer's writes). --bad-chunk and
  --bad-dfile choose the answer to a CMD_TCP_DFILE. --close-after and --close-mid-frame apply
  to TCP only.

Examples:
  scale-sim --tcp 5001 --verbose              one scale on TCP and UDP port 5001
  scale-sim --scales 2 --exit-on-eof          two scales, ended by the parent's end of input
  scale-sim --nack 2 --fault-on CMD_TCP_GET_STATUS
  scale-sim --scale --mask 1 --scale --bad-chunk 2 --file 7=pattern:2049
  scale-sim --noise-stream 1 --noise-stream-ms 30000   a scale that streams noise for 30 s
  scale-sim --twice all --twice-pause 5       every answer again 5 ms later

Exit status: 0 after an orderly end, 1 when a service cannot start, 2 for a bad command line.
)";
    return out.str();
}

}  // namespace scalesim
