// One device of the library for the length of a command: made, set up and connected, its long
// operations started and waited for through the tool's window, destroyed at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "connection.h"
#include "message_window.h"
#include "zel_api.h"

namespace tavrixscale {

class Device {
  public:
    // Makes the device and stores the connection; throws Failure when the library refuses.
    Device(const ZelApi& zel, MessageWindow& window, const Connection& connection);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens the connection: ZEL_SUCCESS, or the library's code (also of a call it refused).
    int32_t Connect();
    // Asks the scale for its file mask: ZEL_SUCCESS (LastFileMask holds it) or the code.
    int32_t RequestStatus();
    // Clears the scale's files of the mask: ZEL_SUCCESS (LastFileMask holds the scale's answer)
    // or the code.
    int32_t Reset(uint16_t files);
    int32_t LastFileMask() const;
    // One PLU record: 0 accepted, else the library's code.
    int32_t SendPLU(const void* record, int32_t size);

    struct Transfer {
        int32_t result = ZEL_SUCCESS;  // ZEL_SUCCESS, or the code of the chunk that failed
        uint32_t chunks = 0;           // of the file, as the library reported it
        uint32_t done = 0;             // chunks through
    };
    // `done` and `total` chunks after each progress message.
    using ProgressFn = std::function<void(uint32_t done, uint32_t total)>;
    // A local file to the scale, or a scale file into a local file (paths UTF-8).
    Transfer SendFile(const std::string& path, uint8_t type, const ProgressFn& progress);
    Transfer GetFile(const std::string& path, uint8_t type, const ProgressFn& progress);

  private:
    // Waits for the result message of one operation of this device.
    int32_t WaitForResult(uint32_t message, uint32_t timeoutMs);
    Transfer RunTransfer(bool send, const std::string& path, uint8_t type,
                         const ProgressFn& progress);

    const ZelApi& zel_;
    MessageWindow& window_;
    ZEL_DEVICE device_ = 0;
};

}  // namespace tavrixscale
