/*
 * Drives a scale's serial line through a platform device object. IOControl only parses and stores
 * the settings; Open turns them, with the timeouts held by CPort, into the device's line and
 * timeout records, so a change to either reaches the device at the next Open. WriteTo waits for an
 * earlier write, purges both directions and sends a request; ReadFrom then collects the answer,
 * and bytes left unread are lost at the following write. The port's lock is recursive, which lets
 * Open call Close while holding it.
 */
#include "transport/serial_port.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/debug_output.h"
#include "transport/settings_tokens.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr char kSeparators[] = ":,";
constexpr uint32_t kBaudRates[] = {600,   1200,  2400,  4800,   9600,   14400,
                                   19200, 38400, 57600, 115200, 128000, 256000};
// How long a write waits for the previous one to end, and how often it looks.
constexpr Millis kPreviousWriteWait{3000};
constexpr Millis kPreviousWritePoll{20};

constexpr char kReadFileFailed[] = "[CSerialPort::ReadFrom] ReadFile failed\n";
constexpr char kReadWaitFailed[] = "[CSerialPort::ReadFrom] GetOverlappedResult() failed\n";
constexpr char kWriteBusy[] = "[CSerialPort::WriteTo] error overlapped at start! return FALSE;\r\n";
constexpr char kWriteFileFailed[] = "[CSerialPort::WriteTo] WriteFile() failed\n";
constexpr char kWriteWaitFailed[] = "[CSerialPort::WriteTo] GetOverlappedResult() failed\n";
constexpr char kWriteTimeout[] =
    "[CSerialPort::WriteTo] Probable Write Timeout: Total of %ld of %ld bytes sent\n";

// The texts of a failed Open, in the library's 8-bit code page.
const std::string& OpenFailureText(platform::SerialOpenResult why) {
    // Function-level statics are converted once, on first use, so the returned reference outlives
    // the call.
    static const std::string noDevice = platform::ToAnsi(u"Ошибка открытия COM-порта!");
    static const std::string timeouts = platform::ToAnsi(u"Ошибка инициализации COM-Timeouts.");
    static const std::string line = platform::ToAnsi(u"Ошибка инициализации COM-порта.");
    switch (why) {
        case platform::SerialOpenResult::TimeoutsRefused:
            return timeouts;
        case platform::SerialOpenResult::LineRefused:
            return line;
        default:
            return noDevice;
    }
}

// The leading sign and digits of a token (after blanks, as atoi reads them), clamped to 32
// bits; 0 when it does not begin with a number.
int32_t DecimalValue(const std::string& token) {
    size_t at = 0;
    while (at < token.size() && (token[at] == ' ' || (token[at] >= '\t' && token[at] <= '\r'))) {
        ++at;
    }
    bool negative = false;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) negative = token[at++] == '-';
    int64_t value = 0;
    for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at) {
        // The cap is 2147483648, one above INT32_MAX, so that "-2147483648" still reaches
        // INT32_MIN; a positive value is lowered by the final clamp. Capping at each digit also
        // keeps a long run of digits from overflowing the 64-bit product.
        value = std::min<int64_t>(value * 10 + (token[at] - '0'), int64_t{INT32_MAX} + 1);
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

uint32_t MapBaudRate(int32_t requested) {
    for (const uint32_t rate : kBaudRates) {
        if (requested >= 0 && static_cast<uint32_t>(requested) == rate) return rate;
    }
    return 9600;
}

platform::SerialParity MapParity(char letter) {
    switch (letter) {
        case 'E':
            return platform::SerialParity::Even;
        case 'O':
            return platform::SerialParity::Odd;
        case 'M':
            return platform::SerialParity::Mark;
        case 'S':
            return platform::SerialParity::Space;
        default:
            return platform::SerialParity::None;
    }
}

CSerialPort::~CSerialPort() {
    Close();
}

int CSerialPort::IOControl(const char* settings) {
    if (settings == nullptr || !StartsWith(settings, "COM")) return 0;
    const std::vector<std::string> tokens = TokenizeSettings(settings, kSeparators);
    if (tokens.size() != 5 && tokens.size() != 6) return -1;
    std::lock_guard guard(m_Lock);
    // The tokenizer removed the ':' as a separator; it is put back because ReadFrom reports the
    // name with it, while Open strips it.
    m_PortName = tokens[0] + ":";
    m_BaudRate = DecimalValue(tokens[1]);
    // Index 0 exists because the tokenizer yields no empty token.
    m_Parity = UpperAscii(tokens[2][0]);
    m_DataBits = static_cast<uint8_t>(DecimalValue(tokens[3]));
    m_StopBits = static_cast<uint8_t>(DecimalValue(tokens[4]));
    m_Handshake = (tokens.size() == 6 && tokens[5] == "H") ? 1 : 0;
    m_OutxFlow = m_Handshake;
    return 1;
}

int CSerialPort::Open() {
    std::lock_guard guard(m_Lock);
    Close();
    platform::SerialTimeouts timeouts;
    timeouts.readInterval = m_CTO.ReadIntervalTimeout;
    timeouts.readTotalMultiplier = m_CTO.ReadTotalTimeoutMultiplier;
    timeouts.readTotalConstant = m_CTO.ReadTotalTimeoutConstant;
    timeouts.writeTotalMultiplier = m_CTO.WriteTotalTimeoutMultiplier;
    timeouts.writeTotalConstant = m_CTO.WriteTotalTimeoutConstant;
    platform::SerialLine line;
    line.baudRate = MapBaudRate(m_BaudRate);
    line.parityCheck = m_Parity != 'N';
    line.parity = MapParity(m_Parity);
    line.dataBits = m_DataBits;
    line.twoStopBits = m_StopBits == 2;
    line.handshake = m_Handshake != 0;
    line.outputFlow = m_OutxFlow != 0;
    std::string device;
    // The device is opened by its bare name: "COM3:" becomes "COM3".
    for (const char c : m_PortName) {
        if (c != ':') device += c;
    }
    const platform::SerialOpenResult result = m_Device.Open(device, timeouts, line);
    if (result == platform::SerialOpenResult::Opened) return 1;
    const std::string text =
        "[CSerialPort::Open] " + OpenFailureText(result) + " (" + m_PortName + ")";
    platform::DebugOutput(text.c_str());
    return 0;
}

int CSerialPort::Close() {
    std::lock_guard guard(m_Lock);
    m_Device.Close();
    return 1;
}

bool CSerialPort::IsOpen() const {
    std::lock_guard guard(m_Lock);
    return m_Device.IsOpen();
}

int CSerialPort::ReadFrom(std::string& from, uint8_t* buffer, int size,
                          CALLBACK_CHECK_FUNC validator) {
    std::lock_guard guard(m_Lock);
    if (!m_Device.IsOpen()) return -1;
    // A null buffer or a size below 1 gives capacity 0; the loop then ends after its first pass at
    // the latest, since count already equals capacity.
    const uint32_t capacity = (buffer != nullptr && size > 0) ? static_cast<uint32_t>(size) : 0;

    // The deadline is the device's, which Open programmed; with a validator each chunk returns
    // as soon as a byte is there, so that the validator sees a frame the moment it is whole.
    platform::SerialTimeouts device;
    m_Device.GetTimeouts(device);
    // A constant of 0 skips the loop entirely: nothing is read and 0 is returned.
    const uint32_t wait = device.readTotalConstant;
    // Only the interval and the multiplier are replaced; the constant stays as it was, so the next
    // call derives the same wait from the device.
    if (validator != nullptr) {
        device.readInterval = platform::kSerialTimeoutMax;
        device.readTotalMultiplier = platform::kSerialTimeoutMax;
        m_Device.SetTimeouts(device);
    }

    uint32_t count = 0;
    const Clock::time_point deadline = Clock::now() + Millis(wait);
    while (wait > 0) {
        const platform::SerialTransfer chunk = m_Device.Read(buffer + count, capacity - count);
        if (chunk.status == platform::SerialIoStatus::Failed) {
            platform::DebugOutput(kReadFileFailed);
        } else if (chunk.status == platform::SerialIoStatus::WaitFailed) {
            platform::DebugOutput(kReadWaitFailed);
        }
        // The bytes are capped at the room that is left, so count stays within capacity and the
        // unsigned difference above cannot wrap. Bytes that came with a failed status count as
        // well.
        count += std::min(chunk.bytes, capacity - count);
        if (validator == nullptr) break;
        if (validator(buffer, &count) == 1) break;
        count = std::min(count, capacity);  // a validator may lower the count, never raise it
        // A full buffer that the validator still refuses cannot change any more.
        if (count == capacity) break;
        // The time is checked only after a chunk, and each device read may wait on its own. With a
        // wait of 500 ms, a chunk refused at 490 ms starts one more read, which can end well after
        // the deadline.
        if (Clock::now() >= deadline) break;
    }
    from = m_PortName;
    return static_cast<int>(count);
}

int CSerialPort::WriteTo(const char* /*to*/, const uint8_t* buffer, int length) {
    std::lock_guard guard(m_Lock);
    if (!m_Device.IsOpen()) return -1;
    if (length < 0 || (length > 0 && buffer == nullptr)) {
        platform::DebugOutput(kWriteFileFailed);
        return 0;
    }
    const Clock::time_point start = Clock::now();
    // The earlier write must end before the purge below, which would discard its unsent bytes. The
    // lock stays held meanwhile, so reads and Close from other threads wait too.
    while (m_Device.WriteInFlight()) {
        if (Clock::now() - start >= kPreviousWriteWait) {
            platform::DebugOutput(kWriteBusy);
            return 0;
        }
        std::this_thread::sleep_for(kPreviousWritePoll);
    }
    // Whatever arrived since the last request is stale, and so is output not yet sent.
    m_Device.Purge();
    const platform::SerialTransfer result = m_Device.Write(buffer, static_cast<uint32_t>(length));
    if (result.status == platform::SerialIoStatus::Failed) {
        platform::DebugOutput(kWriteFileFailed);
        return 0;
    }
    // This does not decide the result: the byte count below does, so a full count still returns 1.
    if (result.status == platform::SerialIoStatus::WaitFailed) {
        platform::DebugOutput(kWriteWaitFailed);
    }
    // With 4 of 10 bytes sent, the text names both numbers and the result is 0; the caller does
    // not learn how many went out.
    if (result.bytes < static_cast<uint32_t>(length)) {
        char text[128];
        std::snprintf(text, sizeof text, kWriteTimeout, static_cast<long>(result.bytes),
                      static_cast<long>(length));
        platform::DebugOutput(text);
        return 0;
    }
    return 1;
}

CSerialPort::Settings CSerialPort::GetSettings() const {
    std::lock_guard guard(m_Lock);
    // The values follow the order of the struct's fields, stop bits before data bits, the reverse
    // of the settings text. Both are uint8_t, so swapping them would still compile.
    return Settings{m_PortName, m_BaudRate,  m_StopBits, m_DataBits,
                    m_Parity,   m_Handshake, m_OutxFlow};
}
