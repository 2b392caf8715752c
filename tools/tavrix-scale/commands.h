// The tool's commands and the program around them: the command line read, the library loaded,
// the command run, its outcome written as text or as one JSON document, and the exit status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "json.h"
#include "message_window.h"
#include "zel_api.h"

namespace tavrixscale {

// What a command has to work with.
struct Context {
    const Arguments& arguments;
    const ZelApi& zel;
    MessageWindow& window;
    // Where progress goes (standard error), and whether a person watches it there.
    std::FILE* progress;
    bool progressOnTerminal;
};

// What a command found. `text` is for a person; `json` holds the same for a program (the
// command's name, "ok" and "error" are added around it).
struct Outcome {
    bool ok = true;
    std::string error;  // when not ok: what failed, with the library's text
    std::optional<int32_t> code;
    std::string text;
    tooljson::Value json = tooljson::Value::Object();
};

Outcome RunFind(Context& context);
Outcome RunStatus(Context& context);
Outcome RunClear(Context& context);
Outcome RunSendFile(Context& context);
Outcome RunGetFile(Context& context);
Outcome RunConfigGet(Context& context);
Outcome RunConfigSet(Context& context);
Outcome RunUpload(Context& context);

// The whole program on these words (after the program name), writing to `out` and `err`;
// returns the exit status.
int RunProgram(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

// Seconds from an option (as "--timeout 2.5") into milliseconds within [lowMs, highMs]; the
// default when the option is absent. Throws UsageError otherwise.
uint32_t SecondsOption(const Arguments& arguments, const char* name, uint32_t defaultMs,
                       uint32_t lowMs, uint32_t highMs);

// Milliseconds since `startTick` (platform::TickCount).
uint32_t ElapsedMs(uint32_t startTick);

// The identity bytes of a scale: the text up to the first zero byte (as the library's 8-bit
// text), and all of them in hex.
std::string IdentityText(const uint8_t* bytes, size_t size);
std::string Hex(const uint8_t* bytes, size_t size, const char* separator = "");

}  // namespace tavrixscale
