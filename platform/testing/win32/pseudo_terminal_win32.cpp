// Windows offers no pseudo-terminal that a serial-port program could open as a COM device:
// every operation reports that the service is not available.
#include "platform_testing/pseudo_terminal.h"

namespace platform {

namespace {
constexpr char kNotAvailable[] = "pseudo-terminals are not available on Windows";
}

// Open never makes an object here, so this record and the members below serve only to define what
// the shared header declares.
struct PseudoTerminal::Impl {
    std::string path;
};

bool PseudoTerminal::Available() {
    return false;
}

// Gives callers the same null and reason as a failed Open on POSIX, so they need no separate path
// for Windows.
std::unique_ptr<PseudoTerminal> PseudoTerminal::Open(std::string* error) {
    if (error) *error = kNotAvailable;
    return nullptr;
}

PseudoTerminal::PseudoTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PseudoTerminal::~PseudoTerminal() = default;

const std::string& PseudoTerminal::DevicePath() const {
    return impl_->path;
}

// Reports failure, not 0, which a caller would take for a timeout and might retry.
int PseudoTerminal::Read(uint8_t*, int, uint32_t) {
    return -1;
}

bool PseudoTerminal::Write(const uint8_t*, int, uint32_t) {
    return false;
}

// Empty, yet it must be a complete type for the unique_ptr in the destructor below.
struct TerminalDevice::Impl {};

std::unique_ptr<TerminalDevice> TerminalDevice::Open(const std::string&, std::string* error) {
    if (error) *error = kNotAvailable;
    return nullptr;
}

TerminalDevice::TerminalDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TerminalDevice::~TerminalDevice() = default;

int TerminalDevice::Read(uint8_t*, int, uint32_t) {
    return -1;
}

bool TerminalDevice::Write(const uint8_t*, int, uint32_t) {
    return false;
}

}  // namespace platform
