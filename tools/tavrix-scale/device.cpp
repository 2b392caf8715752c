#include "device.h"

#include <cstring>
#include <optional>

#include "errors.h"

namespace tavrixscale {
namespace {

// Bounds for what the library does on its own: opening a port (a TCP connect that is not
// answered gives up well before this), one status or reset exchange, and the longest pause
// between two chunks of a transfer.
constexpr uint32_t kConnectMs = 60000;
constexpr uint32_t kExchangeMs = 30000;
constexpr uint32_t kChunkMs = 30000;

}  // namespace

Device::Device(const ZelApi& zel, MessageWindow& window, const Connection& connection)
    : zel_(zel), window_(window) {
    device_ = zel_.CreateDevice();
    if (device_ == 0) throw Failure("the library made no device");
    const int32_t setup = zel_.Setup(device_, connection.type.c_str(), connection.settings.c_str());
    if (setup != 0)
        Fail("setup of " + connection.type + " " + FromLibraryText(connection.settings), setup);
}

Device::~Device() {
    if (device_ != 0) zel_.DestroyDevice(device_);
}

int32_t Device::WaitForResult(uint32_t message, uint32_t timeoutMs) {
    std::optional<int32_t> result;
    const ScopedHandler handler(window_, message, [&](uintptr_t wParam, intptr_t lParam) {
        // wParam carries a signed 32-bit code, whatever the width of the word.
        if (static_cast<ZEL_DEVICE>(lParam) == device_) result = static_cast<int32_t>(wParam);
    });
    const bool came = window_.WaitUntil([&] { return result.has_value(); }, timeoutMs);
    if (!came)
        throw Failure("the library did not report within " + std::to_string(timeoutMs / 1000) +
                      " s");
    return *result;
}

int32_t Device::Connect() {
    const int32_t started = zel_.Connect(device_, window_.Handle(), kConnectMessage);
    if (started != 0) return started;
    return WaitForResult(kConnectMessage, kConnectMs);
}

int32_t Device::RequestStatus() {
    const int32_t started = zel_.GetStatus(device_, window_.Handle(), kStatusMessage);
    if (started != 0) return started;
    return WaitForResult(kStatusMessage, kExchangeMs);
}

int32_t Device::Reset(uint16_t files) {
    const int32_t started = zel_.ResetFiles(device_, files, window_.Handle(), kResetMessage);
    if (started != 0) return started;
    return WaitForResult(kResetMessage, kExchangeMs);
}

int32_t Device::LastFileMask() const {
    return zel_.GetLastFileMask(device_);
}

int32_t Device::SendPLU(const void* record, int32_t size) {
    return zel_.SendPLU(device_, record, size);
}

Device::Transfer Device::SendFile(const std::string& path, uint8_t type,
                                  const ProgressFn& progress) {
    return RunTransfer(true, path, type, progress);
}

Device::Transfer Device::GetFile(const std::string& path, uint8_t type,
                                 const ProgressFn& progress) {
    return RunTransfer(false, path, type, progress);
}

Device::Transfer Device::RunTransfer(bool send, const std::string& path, uint8_t type,
                                     const ProgressFn& progress) {
    Transfer t;
    bool ended = false;
    uint32_t messages = 0;
    const ScopedHandler handler(window_, kTransferMessage, [&](uintptr_t wParam, intptr_t lParam) {
        if (static_cast<ZEL_DEVICE>(lParam) != device_ || wParam == 0 || ended) return;
        // The record is valid only while this message is handled, and packed.
        ZEL_PROGRESS_RECORD r;
        std::memcpy(&r, reinterpret_cast<const void*>(wParam), sizeof r);
        const int32_t result = r.Result;
        const uint16_t nums = r.Nums;
        const uint16_t cur = r.CurNum;
        ++messages;
        if (nums > t.chunks) t.chunks = nums;
        if (result == ZEL_SUCCESS) {
            t.done = cur;
        } else if (result == ZEL_NO_ERROR) {
            ended = true;
        } else {
            t.result = result;
            // A failed send says nothing more; a failed fetch still reports its end.
            if (send) ended = true;
        }
        if (progress && result == ZEL_SUCCESS) progress(t.done, t.chunks);
    });
    const std::string file = ToLibraryText(path);
    const int32_t started =
        send ? zel_.SendFile(device_, file.c_str(), type, window_.Handle(), kTransferMessage)
             : zel_.GetFile(device_, file.c_str(), type, window_.Handle(), kTransferMessage);
    if (started != 0) {
        t.result = started;
        return t;
    }
    // However long the file, the wait ends when the library goes quiet for too long.
    uint32_t seen = 0;
    while (!ended) {
        window_.WaitUntil([&] { return ended || messages != seen; }, kChunkMs);
        if (!ended && messages == seen) {
            throw Failure("the transfer stalled: no progress for " +
                          std::to_string(kChunkMs / 1000) + " s");
        }
        seen = messages;
    }
    return t;
}

}  // namespace tavrixscale
