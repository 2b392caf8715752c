// CPort: what the connector needs of a serial, TCP or UDP port. Every operation of a port takes
// the port's lock for its whole run.
//
// Thread-safety: any thread may call any operation; the port's recursive lock serialises them.
// Lock order: device lock, then connector lock, then port lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// Milliseconds, in the order of the Win32 COMMTIMEOUTS record.
struct PortTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// A frame validator: 1 when buffer[0..*count) holds a complete frame. It may move bytes within
// the buffer and lower *count (to drop bytes before a frame start); it never raises it.
using CALLBACK_CHECK_FUNC = int32_t (*)(uint8_t* buffer, uint32_t* count);

class CPort {
  public:
    CPort() = default;
    virtual ~CPort() = default;
    CPort(const CPort&) = delete;
    CPort& operator=(const CPort&) = delete;

    // 1 open, 0 failed (and closed). Closes whatever is open first.
    virtual int Open() { return 0; }
    // Always 1.
    virtual int Close() { return 0; }
    // Parses the connection settings: 1 accepted, 0 not of this port's kind, -1 wrong number of
    // tokens. Opens nothing.
    virtual int IOControl(const char* /*settings*/) { return 0; }
    // Results per port class as documented by each.
    virtual int ReadFrom(std::string& /*from*/, uint8_t* /*buffer*/, int /*size*/,
                         CALLBACK_CHECK_FUNC /*validator*/) {
        return 0;
    }
    virtual int WriteTo(const char* /*to*/, const uint8_t* /*buffer*/, int /*length*/) { return 0; }
    virtual bool IsOpen() const { return false; }

    // Under the port's lock.
    void SetTimeouts(const PortTimeouts& timeouts) {
        std::lock_guard guard(m_Lock);
        m_CTO = timeouts;
    }
    PortTimeouts Timeouts() const {
        std::lock_guard guard(m_Lock);
        return m_CTO;
    }

  protected:
    mutable std::recursive_mutex m_Lock;
    PortTimeouts m_CTO;
};
