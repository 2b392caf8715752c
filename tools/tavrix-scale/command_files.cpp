// The commands on the scale's files: clear (the goods table), send-file and get-file (a file by
// its type, with the library's progress shown as it comes).
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "connection.h"
#include "device.h"
#include "errors.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "progress.h"

namespace tavrixscale {
namespace {

// The files of the scale a reset clears: the goods table, as the add-in clears it.
constexpr uint16_t kGoodsTable = 1;

// A connected device of the command's target; throws Failure when it cannot connect.
struct Session {
    explicit Session(Context& c)
        : target(ParseTarget(c.arguments)), device(c.zel, c.window, DeviceConnection(target)) {
        // Fail leaves the constructor by an exception, so a command that holds a Session has a
        // connected device and needs no check of its own.
        const int32_t connected = device.Connect();
        if (connected != ZEL_SUCCESS) Fail("connect to " + target.description, connected);
    }
    // Must stay declared before `device`: members are initialized in the order of declaration, and
    // the device's initializer reads `target`.
    Target target;
    Device device;
};

uint8_t FileType(const std::string& text) {
    const auto n = ParseNumber(text, 0, 255);
    if (!n) throw UsageError("TYPE needs a file type from 0 to 255");
    return static_cast<uint8_t>(*n);
}

std::optional<uintmax_t> FileSize(const std::string& path) {
    // With an error_code the call reports a missing or unreadable file here instead of throwing.
    // An empty file still yields a value, 0, so a test of the optional asks whether a size could
    // be read, not whether there are bytes.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(platform::FromUtf8(path), error);
    if (error) return std::nullopt;
    return size;
}

Outcome Transfer(Context& c, bool send) {
    // TYPE and FILE are taken from the end of the operands, so this relies on the command table
    // asking for both.
    const std::string& typeText = c.arguments.operands[c.arguments.operands.size() - 2];
    const std::string& path = c.arguments.operands.back();
    const uint8_t type = FileType(typeText);
    // Checked before the connection is made, so a mistyped path fails at once. For get-file the
    // local file may well not exist yet.
    if (send && !FileSize(path)) throw Failure(path + ": no such file");
    Session s(c);
    const char* name = send ? "send-file" : "get-file";
    const uint32_t start = platform::TickCount();
    Device::Transfer t;
    {
        // The inner block ends the progress display before the time is taken and the outcome is
        // built. `show` refers to `progress`, so it must not outlive the block either.
        Progress progress(c.progress, c.progressOnTerminal, name, "chunks");
        const auto show = [&](uint32_t done, uint32_t total) { progress.Update(done, total); };
        t = send ? s.device.SendFile(path, type, show) : s.device.GetFile(path, type, show);
    }
    const uint32_t ms = ElapsedMs(start);
    Outcome o;
    o.json.Set("type", type);
    o.json.Set("file", path);
    o.json.Set("chunks", t.chunks);
    o.json.Set("done", t.done);
    o.json.Set("ms", ms);
    // Read after the transfer, so for get-file it measures the file at `path` as the fetch left
    // it. The JSON is filled before the result is tested, so a failed transfer reports its chunk
    // counts too.
    const auto size = FileSize(path);
    o.json.Set("bytes",
               size ? tooljson::Value(static_cast<unsigned long long>(*size)) : tooljson::Value());
    if (t.result != ZEL_SUCCESS) {
        o.ok = false;
        o.code = t.result;
        // `done` counts finished chunks, so the failing one is the next: 3 done of 10 gives "at
        // chunk 4 of 10". With no chunk count the place is left out.
        o.error = std::string(send ? "sending" : "fetching") + " file " + std::to_string(type) +
                  (t.chunks ? " at chunk " + std::to_string(t.done + 1) + " of " +
                                  std::to_string(t.chunks)
                            : std::string()) +
                  ": " + ResultText(t.result);
        return o;
    }
    o.text = std::string(send ? "sent " : "fetched ") + path + " as file " + std::to_string(type) +
             ": " + (size ? std::to_string(*size) + " bytes, " : "") + std::to_string(t.chunks) +
             " chunks in " + std::to_string(ms) + " ms\n";
    return o;
}

}  // namespace

Outcome RunClear(Context& c) {
    Session s(c);
    // Started after the Session is connected, so "ms" covers the clearing and not the connecting.
    const uint32_t start = platform::TickCount();
    const int32_t result = s.device.Reset(kGoodsTable);
    if (result != ZEL_SUCCESS) Fail("clearing the goods table", result);
    const auto mask = static_cast<uint32_t>(s.device.LastFileMask());
    Outcome o;
    char text[96];
    std::snprintf(text, sizeof text, "goods table cleared; the scale's file mask is now 0x%04X\n",
                  mask);
    o.text = text;
    o.json.Set("mask", mask);
    o.json.Set("ms", ElapsedMs(start));
    return o;
}

Outcome RunSendFile(Context& c) {
    return Transfer(c, true);
}

Outcome RunGetFile(Context& c) {
    return Transfer(c, false);
}

}  // namespace tavrixscale
