// config get / config set: the terminal's 20-byte configuration block, which the library passes
// on without reading it. get also shows the 16-bit value the terminal answers after the block.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "commands.h"
#include "connection.h"
#include "errors.h"
#include "platform/clock.h"
#include "platform/unicode.h"

namespace tavrixscale {
namespace {

constexpr uint32_t kBlockSize = sizeof(TERMINALPARAMS);

// What one exchange shares with the library: the block it reads or fills, and the message's
// lParam, which is empty until the message has come.
struct Exchange {
    TERMINALPARAMS params{};
    std::optional<intptr_t> answer;
};

// Runs one exchange and waits for its message. The library keeps using the record until it
// reports; should it not (it always does, after the time limit), the record is left to it.
intptr_t RunExchange(Context& c, bool set, const TERMINALPARAMS& block, uint32_t limitMs,
                     TERMINALPARAMS* received) {
    // On the heap, so that the record can outlive this function if the library never reports.
    auto exchange = std::make_unique<Exchange>();
    exchange->params = block;
    Exchange* e = exchange.get();
    // Registered before the call, so the message cannot arrive without a handler. Being declared
    // after `exchange`, it is also destroyed before the record it points to.
    const ScopedHandler handler(c.window, kConfigMessage,
                                [e](uintptr_t, intptr_t lParam) { e->answer = lParam; });
    const Target target = ParseTarget(c.arguments);
    const Connection connection = ExchangeConnection(target);
    const auto call = set ? c.zel.SetConfig : c.zel.GetConfig;
    const int32_t started = call(connection.type.c_str(), connection.settings.c_str(), limitMs,
                                 c.window.Handle(), kConfigMessage, 0, &e->params);
    if (started != 0)
        Fail(std::string(set ? "config set" : "config get") + " on " + target.description, started);
    // The library applies limitMs itself; the 10 seconds on top leave it time to report. With a
    // limit of 10000 the wait lasts up to 20000 ms.
    if (!c.window.WaitUntil([e] { return e->answer.has_value(); }, limitMs + 10000)) {
        // Without the release, the throw would free memory the library may still write to.
        exchange.release();
        throw Failure("the library did not report the exchange's end");
    }
    if (received) *received = e->params;
    return *e->answer;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // Binary mode keeps line ends as they are, so the size compared with 20 is the real one. An
    // empty file gives an empty string; nullopt means it could not be opened.
    std::ifstream in(std::filesystem::path(platform::FromUtf8(path)), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The block from a file: exactly 20 bytes as they are, or 40 hex digits (blanks, line ends
// and colons between them allowed).
TERMINALPARAMS BlockFromFile(const std::string& path) {
    const auto content = ReadWholeFile(path);
    if (!content) throw Failure(path + ": cannot be read");
    TERMINALPARAMS block{};
    // The size decides first: a file of exactly 20 bytes is taken raw, even if they all happen to
    // be hex digits.
    if (content->size() == kBlockSize) {
        std::memcpy(block.Bytes, content->data(), kBlockSize);
        return block;
    }
    std::string digits;
    for (const char ch : *content) {
        if (std::isxdigit(static_cast<unsigned char>(ch))) {
            digits += ch;
        } else if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n' && ch != ':') {
            // An unexpected character empties the digits, so the length check below fails and
            // reports both cases with one message.
            digits.clear();
            break;
        }
    }
    if (digits.size() != 2 * kBlockSize) {
        throw Failure(path + ": neither 20 bytes nor 40 hex digits");
    }
    for (uint32_t i = 0; i < kBlockSize; ++i) {
        // Two digits make one byte: "0A1F" gives 0x0A for i = 0 and 0x1F for i = 1. stoi cannot
        // throw, since only hex digits were collected.
        block.Bytes[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    }
    return block;
}

}  // namespace

Outcome RunConfigGet(Context& c) {
    const uint32_t limitMs = SecondsOption(c.arguments, "timeout", 10000, 100, 600000);
    const uint32_t start = platform::TickCount();
    TERMINALPARAMS block{};
    // `block` is both input and output. That works because RunExchange copies it into its own
    // record first and writes it back only at the end.
    const intptr_t answer = RunExchange(c, false, block, limitMs, &block);
    // The low 16 bits tell whether the exchange succeeded, the next 16 carry the value: 0x00050001
    // means success with value 5.
    if ((answer & 0xFFFF) != 1) {
        throw Failure("config get: the terminal did not answer within " + std::to_string(limitMs) +
                      " ms");
    }
    // The mask after the shift drops the higher bits of a 64-bit intptr_t, sign bits included.
    const auto word = static_cast<uint32_t>((answer >> 16) & 0xFFFF);
    Outcome o;
    o.text = "configuration: " + Hex(block.Bytes, kBlockSize, " ") +
             "\nvalue: " + std::to_string(word) + "\n";
    o.json.Set("params", Hex(block.Bytes, kBlockSize));
    o.json.Set("value", word);
    o.json.Set("ms", ElapsedMs(start));
    if (const auto out = c.arguments.Value("out")) {
        std::ofstream file(std::filesystem::path(platform::FromUtf8(*out)),
                           std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(block.Bytes), kBlockSize);
        // Closed before the test, because buffered bytes may fail only when they are flushed. A
        // failure here throws, so the block read is not shown either.
        file.close();
        if (!file) throw Failure(*out + ": cannot be written");
        o.text += "written to " + *out + "\n";
        o.json.Set("out", *out);
    }
    return o;
}

Outcome RunConfigSet(Context& c) {
    const uint32_t limitMs = SecondsOption(c.arguments, "timeout", 10000, 100, 600000);
    // The file is the last operand whether HOST stands before it or --serial replaces it. It is
    // read before the exchange, so an unusable file ends the command before the terminal is
    // contacted, and its reading is not part of "ms".
    const TERMINALPARAMS block = BlockFromFile(c.arguments.operands.back());
    const uint32_t start = platform::TickCount();
    const intptr_t answer = RunExchange(c, true, block, limitMs, nullptr);
    // The whole answer is compared here, not just its low 16 bits as in config get, because no
    // value is expected with it.
    if (answer != 1) {
        throw Failure("config set: the terminal did not confirm within " + std::to_string(limitMs) +
                      " ms");
    }
    Outcome o;
    o.text = "configuration written and confirmed: " + Hex(block.Bytes, kBlockSize, " ") + "\n";
    o.json.Set("params", Hex(block.Bytes, kBlockSize));
    o.json.Set("ms", ElapsedMs(start));
    return o;
}

}  // namespace tavrixscale
