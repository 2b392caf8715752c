// Pseudo-terminals: a pair of character devices that behave as the two ends of a serial line.
// A program that plays the far end of a line (a simulated device) holds the controlling side;
// any other program opens the terminal side by its path, as it would open a serial port.
// POSIX: posix_openpt, the terminal side at /dev/pts/N, both in raw mode (no echo, no line
// editing, no translation of bytes). Windows has no pseudo-terminals that a serial-port program
// could open: Open reports them as not available.
//
// Thread-safety: one thread may read while another writes; no two threads read (or write) at
// the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class PseudoTerminal {
  public:
    // True where Open can succeed at all.
    static bool Available();

    // A new pair in raw mode; null on failure, with the reason in `error` when given. The pair
    // keeps its own handle on the terminal side open, so that the line stays usable while
    // programs open and close that side.
    static std::unique_ptr<PseudoTerminal> Open(std::string* error = nullptr);

    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // What another program opens as its serial device, for example /dev/pts/3.
    const std::string& DevicePath() const;

    // Waits up to `milliseconds` for bytes the terminal side wrote and takes what is there, at
    // most `size`: the count, 0 when nothing came in time, -1 on failure.
    int Read(uint8_t* buffer, int size, uint32_t milliseconds);

    // Hands all `length` bytes to the terminal side, waiting up to `milliseconds` for room;
    // false when they could not all be written in time.
    bool Write(const uint8_t* data, int length, uint32_t milliseconds);

    struct Impl;

  private:
    explicit PseudoTerminal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A terminal device opened by path in raw mode, as a serial-port program opens one: the test
// side of a pseudo-terminal. Not available on Windows (Open gives null).
class TerminalDevice {
  public:
    static std::unique_ptr<TerminalDevice> Open(const std::string& path,
                                                std::string* error = nullptr);

    ~TerminalDevice();
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    // As PseudoTerminal::Read and Write, from this end.
    int Read(uint8_t* buffer, int size, uint32_t milliseconds);
    bool Write(const uint8_t* data, int length, uint32_t milliseconds);

    struct Impl;

  private:
    explicit TerminalDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
