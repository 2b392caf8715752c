// A serial communications device (a COM port), held by this process alone, with the Win32
// communications model on every platform: timeouts with the meanings of COMMTIMEOUTS, line
// settings as a DCB gives them, one read or one write in flight at a time.
// Windows: the communications API with overlapped I/O on "\\.\COMn". Elsewhere: termios on the
// device that FindSerialPort names for "COMn", keeping the same timeout semantics.
//
// Thread-safety: none. The owner serialises every call (CSerialPort does so under its lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

// MAXDWORD, the special value of the timeouts.
inline constexpr uint32_t kSerialTimeoutMax = 0xFFFFFFFF;

// Milliseconds, with the meanings of the members of COMMTIMEOUTS:
// - a read ends when its buffer is full, when more than readInterval passes between two bytes
//   (0: no such limit), or when readTotalMultiplier x bytes asked + readTotalConstant have
//   passed (both 0: no limit);
// - readInterval = MAX with both totals 0: a read returns at once with what is waiting;
// - readInterval = readTotalMultiplier = MAX with 0 < readTotalConstant < MAX: a read returns
//   as soon as one byte is there, with every byte waiting, or empty after readTotalConstant;
// - a write ends when every byte is sent or after writeTotalMultiplier x length +
//   writeTotalConstant (both 0: no limit).
struct SerialTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// The parity schemes, numbered as the Parity member of a DCB numbers them.
enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

struct SerialLine {
    uint32_t baudRate = 9600;
    bool parityCheck = false;  // the DCB's fParity
    SerialParity parity = SerialParity::None;
    uint8_t dataBits = 8;
    bool twoStopBits = false;
    bool handshake = false;   // DTR and RTS work as handshake lines; DSR gates reception
    bool outputFlow = false;  // output waits for CTS (and DSR where the system can)
};

enum class SerialOpenResult {
    Opened,
    NoDevice,         // no such port, it could not be opened, or another holds it
    TimeoutsRefused,  // not a communications device
    LineRefused,      // the line settings were refused
};

enum class SerialIoStatus {
    Done,        // ended; possibly with fewer bytes than asked, when a timeout ended it
    Failed,      // the read or write could not be started
    WaitFailed,  // the wait for a started read or write failed
};

struct SerialTransfer {
    SerialIoStatus status = SerialIoStatus::Done;
    uint32_t bytes = 0;
};

class SerialDevice {
  public:
    SerialDevice();
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Closes what is open, then opens the port named comName ("COM3"; letter case as the system
    // compares its names, in the 8-bit code page) and programs the timeouts and the line; on
    // success DTR is raised and both buffers are empty. On failure nothing stays open.
    SerialOpenResult Open(std::string_view comName, const SerialTimeouts& timeouts,
                          const SerialLine& line);
    // Empties both buffers, drops DTR and closes; nothing when not open.
    void Close();
    bool IsOpen() const;

    // The timeouts the device holds now; false when not open.
    bool GetTimeouts(SerialTimeouts& timeouts) const;
    bool SetTimeouts(const SerialTimeouts& timeouts);

    // Discards unread input and unsent output, aborting a transfer in flight.
    void Purge();

    // One read of up to `size` bytes, ended as the device's timeouts say. After a failure the
    // device's error state is cleared.
    SerialTransfer Read(uint8_t* buffer, uint32_t size);

    // True while the previous write has not ended.
    bool WriteInFlight() const;
    // Writes `length` bytes, ended as the write timeouts say; `bytes` tells how many were sent.
    // After a failure the device's error state is cleared.
    SerialTransfer Write(const uint8_t* data, uint32_t length);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
