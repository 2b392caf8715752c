// The far end of a serial line for the tests: the port under test opens the line by its COM
// name; the test sends and receives on the other end, as a scale would, and sees the line
// settings that the port programmed.
// Linux: a pseudo terminal of the test's own, named in a registry file made for it. Windows
// (under Wine): a pseudo terminal that the host-side peer (wine_serial_peer.py) holds behind a
// COM port of the Wine prefix; the peer is driven over standard input and output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace serialtest {

// The line as the far end sees it. A pseudo terminal keeps the rate, the stop bits, the flow
// control and the kind of parity (odd, stick) that were set, but always frames 8 bits without
// parity; there the data bits and whether parity is on are not known.
struct LineState {
    uint32_t baudRate = 0;
    int stopBits = 0;
    bool rtsCts = false;
    bool parityOdd = false;    // odd, or mark when stick
    bool parityStick = false;  // mark or space
    std::optional<int> dataBits;
    std::optional<bool> parityOn;
};

class TestLine {
  public:
    virtual ~TestLine() = default;

    // The COM name ("COM7") that reaches this line.
    virtual std::string ComName() const = 0;
    // A COM name that reaches a device that is no serial line, and one that reaches nothing.
    virtual std::string NotSerialName() const = 0;
    virtual std::string MissingName() const = 0;

    // Sends bytes towards the port. With `settle`, returns only once they are waiting in the
    // port's input queue (nothing may be reading them meanwhile).
    virtual void Send(std::string_view bytes, bool settle = false) = 0;
    // What the port wrote: up to `count` bytes, waiting at most `waitMs` for them.
    virtual std::string Receive(size_t count, int waitMs) = 0;
    // Discards what the port wrote and nobody received.
    virtual void Discard() = 0;
    virtual LineState State() = 0;
    // Whether a port has the line open: some descriptor of the device other than the far
    // end's own.
    virtual bool HeldByAPort() = 0;
    // Ends the far end: the port's side of the line hangs up. False where it cannot be done.
    virtual bool HangUp() = 0;
};

// The test line of this run, or null with the reason in *why.
std::unique_ptr<TestLine> OpenTestLine(std::string* why);

// Whether the test line is a local pseudo terminal (Linux) rather than Wine's serial layer
// over one.
bool LocalLine();

}  // namespace serialtest
