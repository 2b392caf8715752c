// CSerialPort: a scale on an RS-232 line. Settings "COM<n>:<baud>,<parity>,<data bits>,<stop
// bits>[,H]" (tokens at ':' and ','). Each write clears both device buffers first; each read
// gathers chunks into the caller's buffer, asking the frame validator after every chunk, until
// it accepts or the device's read deadline passes. Failures are reported on the debug output.
//
// Thread-safety: any thread may call any operation; each holds the port's recursive lock (of
// CPort) for its whole run, waits included.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serial_device.h"
#include "transport/port.h"

// The rates a COM device is programmed with: those of the table as they are, any other 9600.
uint32_t MapBaudRate(int32_t requested);
// The parity scheme of an (upper-case) parity letter: N none, O odd, E even, M mark, S space;
// any other letter none.
platform::SerialParity MapParity(char letter);

class CSerialPort : public CPort {
  public:
    CSerialPort() = default;
    ~CSerialPort() override;

    // 1 open (DTR raised, buffers empty); 0 failed, and closed.
    int Open() override;
    // Clears both buffers, drops DTR, closes. Always 1.
    int Close() override;
    // 1 accepted; 0 the text does not begin with "COM"; -1 not 5 or 6 tokens. Opens nothing:
    // an open device keeps its line until the next Open.
    int IOControl(const char* settings) override;
    // -1 not open; otherwise the bytes the buffer holds when reading ends (0 = none). `from`
    // becomes the port name ("COM3:").
    int ReadFrom(std::string& from, uint8_t* buffer, int size,
                 CALLBACK_CHECK_FUNC validator) override;
    // -1 not open; 1 every byte written; 0 failed or timed out. `to` is not used.
    int WriteTo(const char* to, const uint8_t* buffer, int length) override;
    bool IsOpen() const override;

    // The settings as IOControl stored them.
    struct Settings {
        std::string portName;  // with its ':'
        int32_t baudRate = 0;
        uint8_t stopBits = 0;
        uint8_t dataBits = 0;
        char parity = 0;
        int32_t handshake = 0;
        int32_t outputFlow = 0;
    };
    Settings GetSettings() const;

  private:
    std::string m_PortName;
    int32_t m_BaudRate = 0;
    uint8_t m_StopBits = 0;
    uint8_t m_DataBits = 0;
    char m_Parity = 0;
    int32_t m_Handshake = 0;
    int32_t m_OutxFlow = 0;
    platform::SerialDevice m_Device;
};
