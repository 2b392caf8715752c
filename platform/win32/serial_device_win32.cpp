#include <windows.h>

#include <string>

#include "platform/codepage.h"
#include "platform/serial_device.h"
#include "platform/serial_ports.h"

namespace platform {
namespace {

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// How much longer than its own timeouts a transfer may take before we give up on the driver
// and cancel it: a driver that never ends a transfer must not hold the port's lock forever.
constexpr DWORD kDriverSlackMs = 1000;

static_assert(sizeof(DCB) == 28, "the DCB record is 28 bytes");

// Owns an event or device handle; 0 when there is none.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = h;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HANDLE h_ = nullptr;
};

DWORD Bound(uint64_t milliseconds) {
    const uint64_t total = milliseconds + kDriverSlackMs;
    return total >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(total);
}

// The longest a read may rightly take under these timeouts.
DWORD ReadWaitBound(const COMMTIMEOUTS& t, DWORD size) {
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD) {
        return Bound(t.ReadTotalTimeoutConstant);
    }
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0) {
        return Bound(0);
    }
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) return INFINITE;
    return Bound(uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant);
}

DWORD WriteWaitBound(const COMMTIMEOUTS& t, DWORD length) {
    if (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) return INFINITE;
    return Bound(uint64_t{t.WriteTotalTimeoutMultiplier} * length + t.WriteTotalTimeoutConstant);
}

}  // namespace

struct SerialDevice::Impl {
    OwnedHandle device;
    OwnedHandle readEvent;
    OwnedHandle writeEvent;
    OVERLAPPED readOverlapped{};
    // Asked about without changing it, by WriteInFlight.
    mutable OVERLAPPED writeOverlapped{};

    void ClearError() const {
        DWORD errors = 0;
        ClearCommError(device.get(), &errors, nullptr);
    }

    // Waits for the transfer on `ov` to end, cancelling it when the driver overruns `bound`, so
    // that the record and the buffer are free again when this returns.
    SerialTransfer Finish(OVERLAPPED& ov, HANDLE event, DWORD bound) const {
        if (WaitForSingleObject(event, bound) == WAIT_TIMEOUT) CancelIo(device.get());
        DWORD bytes = 0;
        if (!GetOverlappedResult(device.get(), &ov, &bytes, TRUE)) {
            ClearError();
            return {SerialIoStatus::WaitFailed, bytes};
        }
        return {SerialIoStatus::Done, bytes};
    }

    // One read or write: `start` (ReadFile or WriteFile on `ov`) either completes at once or
    // goes on in the background, and then is waited for within `bound` of the port's timeouts.
    template <class Start, class Bound>
    SerialTransfer Transfer(OVERLAPPED& ov, HANDLE event, Start&& start, Bound&& bound) const {
        if (!device) return {SerialIoStatus::Failed, 0};
        COMMTIMEOUTS cto{};
        GetCommTimeouts(device.get(), &cto);
        DWORD bytes = 0;
        if (start(&bytes)) return {SerialIoStatus::Done, bytes};
        if (GetLastError() != ERROR_IO_PENDING) {
            ClearError();
            return {SerialIoStatus::Failed, 0};
        }
        return Finish(ov, event, bound(cto));
    }
};

SerialDevice::SerialDevice() : impl_(std::make_unique<Impl>()) {}

SerialDevice::~SerialDevice() {
    Close();
}

SerialOpenResult SerialDevice::Open(std::string_view comName, const SerialTimeouts& timeouts,
                                    const SerialLine& line) {
    Close();
    Impl& d = *impl_;
    d.readOverlapped = OVERLAPPED{};
    d.writeOverlapped = OVERLAPPED{};
    // Automatic reset, initially signalled.
    d.readEvent.reset(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    d.writeEvent.reset(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    d.readOverlapped.hEvent = d.readEvent.get();
    d.writeOverlapped.hEvent = d.writeEvent.get();

    // The \\.\ form reaches COM10 and above too.
    std::string path = "\\\\.\\" + std::string(comName);
    if (const auto port = FindSerialPort(FromAnsi(comName))) path = port->device;

    const auto fail = [&](SerialOpenResult why) {
        Close();
        return why;
    };

    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(SerialOpenResult::NoDevice);
    d.device.reset(h);

    SetupComm(h, 4096, 4096);  // a driver that keeps its own queue sizes is fine too

    COMMTIMEOUTS cto{};
    cto.ReadIntervalTimeout = timeouts.readInterval;
    cto.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    cto.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    cto.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    cto.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    if (!SetCommTimeouts(h, &cto)) return fail(SerialOpenResult::TimeoutsRefused);

    // Members we do not set (fNull, XonLim, XoffLim, the special characters) keep what the
    // device reported; a device that reports nothing gets zeros there.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    GetCommState(h, &dcb);
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = line.baudRate;
    dcb.fBinary = 1;
    dcb.fParity = line.parityCheck ? 1 : 0;
    dcb.Parity = static_cast<BYTE>(line.parity);
    dcb.fErrorChar = 0;
    if (line.handshake) {
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fDsrSensitivity = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = 0;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    dcb.fOutxCtsFlow = line.outputFlow ? 1 : 0;
    dcb.fOutxDsrFlow = line.outputFlow ? 1 : 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fAbortOnError = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.ByteSize = line.dataBits;
    dcb.StopBits = line.twoStopBits ? TWOSTOPBITS : ONESTOPBIT;
    if (!SetCommState(h, &dcb)) return fail(SerialOpenResult::LineRefused);

    EscapeCommFunction(h, SETDTR);
    PurgeComm(h, kPurgeAll);
    return SerialOpenResult::Opened;
}

// Also how a failed Open gives back what it had made.
void SerialDevice::Close() {
    Impl& d = *impl_;
    if (d.device) {
        PurgeComm(d.device.get(), kPurgeAll);
        EscapeCommFunction(d.device.get(), CLRDTR);
    }
    d.device.reset();
    d.readEvent.reset();
    d.writeEvent.reset();
    d.readOverlapped.hEvent = nullptr;
    d.writeOverlapped.hEvent = nullptr;
}

bool SerialDevice::IsOpen() const {
    return static_cast<bool>(impl_->device);
}

bool SerialDevice::GetTimeouts(SerialTimeouts& timeouts) const {
    COMMTIMEOUTS cto{};
    if (!impl_->device || !GetCommTimeouts(impl_->device.get(), &cto)) return false;
    timeouts.readInterval = cto.ReadIntervalTimeout;
    timeouts.readTotalMultiplier = cto.ReadTotalTimeoutMultiplier;
    timeouts.readTotalConstant = cto.ReadTotalTimeoutConstant;
    timeouts.writeTotalMultiplier = cto.WriteTotalTimeoutMultiplier;
    timeouts.writeTotalConstant = cto.WriteTotalTimeoutConstant;
    return true;
}

bool SerialDevice::SetTimeouts(const SerialTimeouts& timeouts) {
    if (!impl_->device) return false;
    COMMTIMEOUTS cto{};
    cto.ReadIntervalTimeout = timeouts.readInterval;
    cto.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    cto.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    cto.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    cto.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return SetCommTimeouts(impl_->device.get(), &cto) != FALSE;
}

void SerialDevice::Purge() {
    if (impl_->device) PurgeComm(impl_->device.get(), kPurgeAll);
}

SerialTransfer SerialDevice::Read(uint8_t* buffer, uint32_t size) {
    Impl& d = *impl_;
    return d.Transfer(
        d.readOverlapped, d.readEvent.get(),
        [&](DWORD* bytes) {
            return ReadFile(d.device.get(), buffer, size, bytes, &d.readOverlapped);
        },
        [&](const COMMTIMEOUTS& cto) { return ReadWaitBound(cto, size); });
}

bool SerialDevice::WriteInFlight() const {
    const Impl& d = *impl_;
    if (!d.device) return false;
    DWORD bytes = 0;
    // A write that ended with an error has ended all the same.
    return !GetOverlappedResult(d.device.get(), &d.writeOverlapped, &bytes, FALSE) &&
           GetLastError() == ERROR_IO_INCOMPLETE;
}

SerialTransfer SerialDevice::Write(const uint8_t* data, uint32_t length) {
    Impl& d = *impl_;
    return d.Transfer(
        d.writeOverlapped, d.writeEvent.get(),
        [&](DWORD* bytes) {
            return WriteFile(d.device.get(), data, length, bytes, &d.writeOverlapped);
        },
        [&](const COMMTIMEOUTS& cto) { return WriteWaitBound(cto, length); });
}

}  // namespace platform
