// find: a broadcast search (or a poll of one serial port) for as long as asked; every scale
// that answered, once, however many polls it answered.
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "commands.h"
#include "connection.h"
#include "errors.h"
#include "platform/clock.h"

namespace tavrixscale {
namespace {

// Given to SearchEx as its poll period. It is far shorter than the default search of 3000 ms, so
// one scale may answer several times, and the handler in RunFind merges those answers.
constexpr uint32_t kPollPeriodMs = 650;

// A dotted IPv4 address; nullopt when the text is none.
std::optional<uint32_t> ParseAddress(const std::string& text) {
    uint32_t value = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The first three parts must end at a dot; the fourth takes the rest of the text, so
        // anything left over goes to ParseNumber with it. A text with fewer than three dots is
        // refused here.
        const size_t dot = part < 3 ? text.find('.', start) : text.size();
        if (dot == std::string::npos) return std::nullopt;
        const auto n = ParseNumber(text.substr(start, dot - start), 0, 255);
        if (!n) return std::nullopt;
        value = value << 8 | static_cast<uint32_t>(*n);
        start = dot + 1;
    }
    return value;
}

std::string Dotted(uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 0xFF) + "." +
           std::to_string(v >> 8 & 0xFF) + "." + std::to_string(v & 0xFF);
}

// "10.0.0.0/24" or "10.0.0.0/255.255.255.0" as the library's ";SUBNET;address;mask" tail.
std::string SubnetTail(const std::string& text) {
    const size_t slash = text.find('/');
    // Without a slash there is no address, so both a missing mask and a bad address end in the
    // same usage error.
    const std::optional<uint32_t> address =
        slash == std::string::npos ? std::nullopt : ParseAddress(text.substr(0, slash));
    if (!address) throw UsageError("--subnet needs ADDR/MASK, as 192.168.1.0/24");
    const std::string maskText = text.substr(slash + 1);
    // The dotted form is tried first; a bit count such as "24" has no dots, fails there and is
    // read as a number below.
    std::optional<uint32_t> mask = ParseAddress(maskText);
    if (!mask) {
        const auto bits = ParseNumber(maskText, 0, 32);
        if (!bits) throw UsageError("--subnet: the mask is neither dotted nor a bit count");
        // 24 bits give ~0u << 8, which is 0xFFFFFF00. Zero bits need their own case, because
        // shifting a 32-bit value by 32 is undefined in C++.
        mask = *bits == 0 ? 0u : ~0u << (32 - *bits);
    }
    return ";SUBNET;" + Dotted(*address) + ";" + Dotted(*mask);
}

// One line of the result. Address and identity together are the key: the same address with another
// identity is kept as a separate entry. `firstMs` is the time of the first answer and stays as it
// is when later ones raise `answers`.
struct Found {
    std::string address;
    std::vector<uint8_t> identity;
    uint32_t answers = 0;
    uint32_t firstMs = 0;
};

}  // namespace

Outcome RunFind(Context& c) {
    const Arguments& a = c.arguments;
    const uint32_t durationMs = SecondsOption(a, "timeout", 3000, 100, 15000);
    uint16_t port = kDefaultPort;
    if (const auto p = a.Value("port")) {
        const auto n = ParseNumber(*p, 1, 65535);
        if (!n) throw UsageError("--port needs a number from 1 to 65535");
        port = static_cast<uint16_t>(*n);
    }
    std::string settings = "BROADCAST:" + std::to_string(port);
    if (const auto subnet = a.Value("subnet")) settings += SubnetTail(*subnet);

    std::vector<Found> found;
    // `found`, `ended` and `start` are captured by reference in the handler, so they are declared
    // before it and outlive its registration.
    bool ended = false;
    const uint32_t start = platform::TickCount();
    // Registered before SearchEx is called, so that no answer can arrive while nobody handles the
    // message.
    const ScopedHandler handler(c.window, kSearchMessage, [&](uintptr_t wParam, intptr_t lParam) {
        // A zero wParam marks the end of the search; other values come with a report in lParam.
        if (wParam == 0) {
            ended = true;
            return;
        }
        const auto* report = reinterpret_cast<const DEVICE_REPORT*>(lParam);
        if (!report) return;
        // The record lives only while this message is handled.
        const char* from = report->Address;
        const std::string address = FromLibraryText(from ? from : "");
        // The whole identity array is copied, zero bytes included, so the comparison below covers
        // bytes that IdentityText would cut off.
        std::vector<uint8_t> identity(sizeof report->Identity.Bytes);
        std::memcpy(identity.data(), report->Identity.Bytes, identity.size());
        for (Found& f : found) {
            if (f.address == address && f.identity == identity) {
                ++f.answers;
                return;
            }
        }
        // New entries go to the end, so the list keeps the order in which the scales first
        // answered.
        found.push_back({address, std::move(identity), 1, ElapsedMs(start)});
    });
    const int32_t started =
        c.zel.SearchEx("LAN:UDP", ToLibraryText(settings).c_str(), c.window.Handle(),
                       kSearchMessage, kPollPeriodMs, durationMs);
    if (started != 0) Fail("search (LAN:UDP " + settings + ")", started);
    // The search ends by itself after its duration and one more read.
    if (!c.window.WaitUntil([&] { return ended; }, durationMs + 10000)) {
        throw Failure("the search did not end");
    }

    Outcome o;
    tooljson::Value scales = tooljson::Value::Array();
    // The heading is left out when nothing answered. That is still a successful outcome, with "0
    // scales" in the text and an empty array in the JSON.
    o.text = found.empty() ? std::string() : "ADDRESS          ANSWERS  IDENTITY\n";
    for (const Found& f : found) {
        const std::string text = IdentityText(f.identity.data(), f.identity.size());
        std::string line = f.address;
        // Pads to the heading's 17 columns: an address of 11 characters gets 6 spaces. One that
        // fills the column or overruns it gets a single space, so it never runs into the count.
        // The count does the same with 9.
        line.resize(line.size() < 17 ? 17 : line.size() + 1, ' ');
        std::string count = std::to_string(f.answers);
        count.resize(count.size() < 9 ? 9 : count.size() + 1, ' ');
        o.text += line + count + text + "\n";
        tooljson::Value s = tooljson::Value::Object();
        s.Set("address", f.address);
        s.Set("identity", text);
        s.Set("identity_hex", Hex(f.identity.data(), f.identity.size()));
        s.Set("answers", f.answers);
        s.Set("first_ms", f.firstMs);
        scales.Append(std::move(s));
    }
    o.text += std::to_string(found.size()) + (found.size() == 1 ? " scale" : " scales") +
              " answered on UDP port " + std::to_string(port) + " within " +
              std::to_string(durationMs) + " ms\n";
    o.json.Set("port", port);
    o.json.Set("duration_ms", durationMs);
    o.json.Set("scales", std::move(scales));
    return o;
}

}  // namespace tavrixscale
