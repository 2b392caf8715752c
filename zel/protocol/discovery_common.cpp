#include "protocol/discovery_common.h"

#include "platform/pointer_probe.h"

CProtocolThreads& CProtocolThreads::Instance() {
    static CProtocolThreads threads;
    return threads;
}

void StopDiscoveryThreads() {
    try {
        CProtocolThreads::Instance().StopAll();
    } catch (...) {
        // Waiting cannot be done without a lock; there is nothing better left to do.
    }
}

const char* ReadableText(const char* text) {
    constexpr size_t kAnyLength = static_cast<size_t>(-1);
    return platform::CanReadString(text, kAnyLength) ? text : "";
}

std::string SettingsLine(const char* prefix, const char* type, const char* settings) {
    return std::string(prefix) + "\"" + type + "\", \"" + settings + "\"\r\n";
}
