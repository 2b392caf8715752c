/*
 * Defines CSerialPort's members, the clock and the serial mapping functions over one process-wide
 * scripted line. Open and Close only switch a flag; while it is down, WriteTo and ReadFrom return
 * -1 and record nothing. Otherwise they take their outcome from scripted::Current() and append an
 * Op to it, so the line must be filled before the port is used and its record read afterwards.
 */
#include "scripted_port.h"

// CSerialPort's fields are the real port's; this stand-in keeps its state elsewhere.
#pragma clang diagnostic ignored "-Wunused-private-field"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "transport/serial_port.h"

namespace scripted {

Line& Current() {
    // One line lives for the whole process and nothing here rewinds it, so next, ops and
    // countRaised carry over until the caller resets them.
    static Line line;
    return line;
}

}  // namespace scripted

namespace {

// Shared by every CSerialPort, so destroying or closing one closes them all.
bool g_open = false;

}  // namespace

// The library's pauses between reads only pace a real line; the script needs none.
namespace platform {
void SleepMs(uint32_t) {}
uint32_t TickCount() {
    static uint32_t ticks = 0;
    return ++ticks;
}
}  // namespace platform

uint32_t MapBaudRate(int32_t) {
    return 9600;
}
platform::SerialParity MapParity(char) {
    return platform::SerialParity::None;
}

CSerialPort::~CSerialPort() {
    g_open = false;
}

int CSerialPort::Open() {
    g_open = true;
    return 1;
}

int CSerialPort::Close() {
    g_open = false;
    return 1;
}

int CSerialPort::IOControl(const char*) {
    return 1;
}

bool CSerialPort::IsOpen() const {
    return g_open;
}

CSerialPort::Settings CSerialPort::GetSettings() const {
    return {};
}

int CSerialPort::WriteTo(const char*, const uint8_t* buffer, int length) {
    scripted::Line& line = scripted::Current();
    if (!g_open) return -1;
    // The writes already recorded give this write's index: with writeResults {1, 0} the second
    // write returns 0 and the third returns 1.
    const size_t index = static_cast<size_t>(
        std::count_if(line.ops.begin(), line.ops.end(), [](const auto& op) { return op.write; }));
    const int result = index < line.writeResults.size() ? line.writeResults[index] : 1;
    line.ops.push_back(scripted::Op{true, result, std::vector<uint8_t>(buffer, buffer + length)});
    return result;
}

int CSerialPort::ReadFrom(std::string& from, uint8_t* buffer, int size,
                          CALLBACK_CHECK_FUNC validator) {
    scripted::Line& line = scripted::Current();
    if (!g_open) return -1;
    if (line.next >= line.pieces.size()) {
        line.ops.push_back(scripted::Op{false, -1, {}});
        return -1;
    }
    const uint32_t capacity = (buffer != nullptr && size > 0) ? static_cast<uint32_t>(size) : 0;
    uint32_t count = 0;
    if (!line.serial) {
        const scripted::Piece& piece = line.pieces[line.next++];
        count = std::min<uint32_t>(capacity, static_cast<uint32_t>(piece.bytes.size()));
        if (count > 0) std::memcpy(buffer, piece.bytes.data(), count);
    } else {
        // Bytes beyond the capacity are lost, as next has already moved on: pieces of 6 and 8
        // bytes into a buffer of 10 give 6 + 4.
        while (line.next < line.pieces.size()) {
            const scripted::Piece& piece = line.pieces[line.next++];
            const uint32_t take =
                std::min<uint32_t>(capacity - count, static_cast<uint32_t>(piece.bytes.size()));
            if (take > 0) std::memcpy(buffer + count, piece.bytes.data(), take);
            count += take;
            if (validator != nullptr) {
                // A raised count would claim bytes never read, so it is noted and undone; a
                // lowered one stands, and the next piece is written from there.
                const uint32_t before = count;
                const int32_t whole = validator(buffer, &count);
                if (count > before) {
                    line.countRaised = true;
                    count = before;
                }
                if (whole == 1) break;
            }
            if (piece.endsRead || count >= capacity || validator == nullptr) break;
        }
    }
    from = line.from;
    line.ops.push_back(scripted::Op{false, static_cast<int>(count),
                                    std::vector<uint8_t>(buffer, buffer + count), capacity});
    return static_cast<int>(count);
}
