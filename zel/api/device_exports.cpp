// The device exports: the device table, the short operations that run on the caller's thread,
// and the checks of the long ones before their workers start.
//
// Each export looks its handle up first; an unknown handle gives the export's "unknown" value,
// and so does any failure inside it, which never leaves the export.
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "api/library.h"
#include "api/workers.h"
#include "core/window_messages.h"
#include "platform/codepage.h"
#include "platform/pointer_probe.h"
#include "protocol/file_transfer.h"
#include "zel.h"

namespace {

constexpr size_t kAnyLength = static_cast<size_t>(-1);
// How far Zel_Setup probes its texts.
constexpr size_t kConnectionTypeProbe = 64;
constexpr size_t kConnectionSettingsProbe = 256;
// The connector's timeouts of a connected device: read interval, read total, write total.
constexpr uint32_t kReadIntervalMs = 10;
constexpr uint32_t kReadTotalMs = 500;
constexpr uint32_t kWriteTotalMs = 500;

using DevicePtr = std::shared_ptr<CScaleDevice>;

// The prologue of every device export: looks the handle up and runs `body` with the device;
// `failValue` for an unknown handle and for any failure inside, which never leaves the export.
template <typename Result, typename Body>
Result WithDevice(ZEL_DEVICE handle, Result failValue, Body&& body) {
    try {
        const DevicePtr d = DeviceTable().Find(handle);
        if (!d) return failValue;
        return body(d);
    } catch (...) {
        return failValue;
    }
}

// As WithDevice, for an export that returns nothing.
template <typename Body>
void WithDevice(ZEL_DEVICE handle, Body&& body) {
    try {
        if (const DevicePtr d = DeviceTable().Find(handle)) body(d);
    } catch (...) {
    }
}

// A readable text, or empty.
std::string TextOrEmpty(const char* text) {
    return platform::CanReadString(text, kAnyLength) ? std::string(text) : std::string();
}

// The local file a caller names (8-bit, in the ANSI code page), as the system opens it.
std::filesystem::path LocalPath(const char* path) {
    return std::filesystem::path(platform::FromAnsi(path));
}

// One PLU record in the device's turn, as Zel_SendPLU sends it; `meanwhile` runs once it is out.
int32_t SendPLU(ZEL_DEVICE device, const void* record, int32_t size, WhileAwaiting meanwhile) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (size < 0 || size > ZEL_MAX_PLU_SIZE ||
            !platform::CanReadMemory(record, static_cast<size_t>(size))) {
            return ERROR_INVALID_ARG;
        }
        if (!d->IsConnected()) return ERROR_ZEL_NOT_CONNECTED;
        const CDeviceLockGuard guard(d->Lock());
        const FILE_CHUNK_HEADER header{ZEL_FILE_TYPE_PLU, 1, 1, static_cast<uint16_t>(size)};
        uint32_t accepted = 0;
        uint8_t answer[kChunkAnswerSize] = {};
        // A record of 0 bytes has nothing to point at; the command still wants a pointer.
        static const uint8_t kNothing = 0;
        const auto* bytes = size > 0 ? static_cast<const uint8_t*>(record) : &kNothing;
        if (CmdTCPDFile(&d->Connector(), &header, bytes, &accepted, answer, meanwhile) == 1 &&
            accepted == 1) {
            return ZEL_NO_ERROR;
        }
        return ERROR_READ_WRITE;
    });
}

}  // namespace

void DestroyDevice(ZEL_DEVICE handle) {
    try {
        const std::shared_ptr<CScaleDevice> d = DeviceTable().Remove(handle);
        if (d) d->Destroy();
    } catch (...) {
    }
}

extern "C" {

ZEL_EXPORT ZEL_DEVICE ZEL_API Zel_CreateDevice(void) {
    try {
        return DeviceTable().Create();
    } catch (...) {
        return 0;
    }
}

ZEL_EXPORT void ZEL_API Zel_SetID(ZEL_DEVICE device, const char* userString, int32_t userParam) {
    WithDevice(device, [&](const DevicePtr& d) { d->SetID(TextOrEmpty(userString), userParam); });
}

ZEL_EXPORT const char* ZEL_API Zel_GetIDUserString(ZEL_DEVICE device) {
    return WithDevice(device, static_cast<const char*>(nullptr),
                      [&](const DevicePtr& d) { return d->UserString().c_str(); });
}

ZEL_EXPORT int32_t ZEL_API Zel_GetIDUserParam(ZEL_DEVICE device) {
    return WithDevice(device, int32_t{0}, [&](const DevicePtr& d) { return d->UserParam(); });
}

ZEL_EXPORT int32_t ZEL_API Zel_Setup(ZEL_DEVICE device, const char* connectionType,
                                     const char* connectionSettings) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (!platform::CanReadString(connectionType, kConnectionTypeProbe) ||
            !platform::CanReadString(connectionSettings, kConnectionSettingsProbe) ||
            connectionType[0] == '\0' || connectionSettings[0] == '\0') {
            return ERROR_INVALID_ARG;
        }
        std::string type(connectionType);
        std::string settings(connectionSettings);
        const CDeviceLockGuard guard(d->Lock());
        d->SetConnection(std::move(type), std::move(settings));
        return ZEL_NO_ERROR;
    });
}

ZEL_EXPORT const char* ZEL_API Zel_GetConnectionType(ZEL_DEVICE device) {
    return WithDevice(device, static_cast<const char*>(nullptr),
                      [&](const DevicePtr& d) { return d->ConnectionType().c_str(); });
}

ZEL_EXPORT const char* ZEL_API Zel_GetConnectionSettings(ZEL_DEVICE device) {
    return WithDevice(device, static_cast<const char*>(nullptr),
                      [&](const DevicePtr& d) { return d->ConnectionSettings().c_str(); });
}

ZEL_EXPORT int32_t ZEL_API Zel_Connect(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (!IsWindowValid(window)) return ERROR_INVALID_ARG;
        d->ResetConnected();
        {
            // The port goes without the device lock: an operation that runs fails at its next
            // exchange. Then this waits for that operation alone; those still queued follow on
            // the new port before it is open, and fail there, instead of holding this call up.
            const CDeviceCut cut(*d);
            // Again: a connect worker that ran until the cut may have signalled meanwhile.
            d->ResetConnected();
            if (d->Connector().Create(d->ConnectionType().c_str(),
                                      d->ConnectionSettings().c_str()) != 1) {
                return ERROR_INVALID_ARG;
            }
            d->Connector().SetTimeouts(kReadIntervalMs, kReadTotalMs, kWriteTotalMs);
        }
        const int32_t started = StartConnectWorker(d, window, message);
        // No worker will open it: the device is left with no port, as after a refused setting.
        if (started != ZEL_NO_ERROR) d->Connector().Destroy();
        return started;
    });
}

ZEL_EXPORT int32_t ZEL_API Zel_Disconnect(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (!IsWindowValid(window)) return ERROR_INVALID_ARG;
        return StartDisconnectWorker(d, window, message);
    });
}

ZEL_EXPORT uint8_t ZEL_API Zel_IsConnected(ZEL_DEVICE device) {
    return WithDevice(device, uint8_t{0}, [&](const DevicePtr& d) {
        return d->IsConnected() ? uint8_t{1} : uint8_t{0};
    });
}

ZEL_EXPORT uint8_t ZEL_API Zel_IsBusy(ZEL_DEVICE /*device*/) {
    // The library keeps no record of running operations to report.
    return 0;
}

ZEL_EXPORT int32_t ZEL_API Zel_GetStatus(ZEL_DEVICE device, ZEL_WINDOW window, uint32_t message) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (!d->IsConnected()) return ERROR_ZEL_NOT_CONNECTED;
        return StartStatusWorker(d, window, message);
    });
}

ZEL_EXPORT int32_t ZEL_API Zel_GetLastFileMask(ZEL_DEVICE device) {
    return WithDevice(device, int32_t{-1}, [&](const DevicePtr& d) {
        const CDeviceLockGuard guard(d->Lock());
        return d->LastFileMask();
    });
}

ZEL_EXPORT int32_t ZEL_API Zel_ResetFiles(ZEL_DEVICE device, uint16_t files, ZEL_WINDOW window,
                                          uint32_t message) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (!d->IsConnected()) return ERROR_ZEL_NOT_CONNECTED;
        return StartResetWorker(d, files, window, message);
    });
}

ZEL_EXPORT int32_t ZEL_API Zel_SendPLU(ZEL_DEVICE device, const void* record, int32_t size) {
    return SendPLU(device, record, size, {});
}

ZEL_EXPORT int32_t ZEL_API Zel_SendPLUs(ZEL_DEVICE device, ZEL_NEXT_PLU next, void* context,
                                        uint32_t* sent) {
    if (!next || !platform::CanWriteMemory(sent, sizeof *sent)) return ERROR_INVALID_ARG;
    *sent = 0;
    struct Upcoming {
        ZEL_NEXT_PLU next;
        void* context;
        const void* record = nullptr;
        int32_t size = 0;
        int32_t more = 0;
        bool asked = false;

        void Ask() {
            record = nullptr;
            size = 0;
            more = next(context, &record, &size);
            asked = true;
        }
    } upcoming{next, context};
    upcoming.Ask();
    while (upcoming.more == 1) {
        const void* record = upcoming.record;
        const int32_t size = upcoming.size;
        upcoming.asked = false;
        // The next record is made while the scale answers this one.
        const WhileAwaiting askNext{[](void* u) { static_cast<Upcoming*>(u)->Ask(); }, &upcoming};
        const int32_t result = SendPLU(device, record, size, askNext);
        if (result != ZEL_NO_ERROR) return result;
        ++*sent;
        if (!upcoming.asked) upcoming.Ask();
    }
    return ZEL_NO_ERROR;
}

ZEL_EXPORT int32_t ZEL_API Zel_SendFile(ZEL_DEVICE device, const char* path, uint8_t fileType,
                                        ZEL_WINDOW window, uint32_t message) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (!d->IsConnected()) return ERROR_ZEL_NOT_CONNECTED;
        // A path that cannot be read names no file that could be opened.
        if (!platform::CanReadString(path, kAnyLength) || path[0] == '\0') return ERROR_OPEN_FILE;
        const std::filesystem::path local = LocalPath(path);
        std::error_code error;
        // Windows cannot open a directory as a file; elsewhere that has to be said.
        if (std::filesystem::is_directory(local, error)) return ERROR_OPEN_FILE;
        auto file = std::make_unique<std::ifstream>(local, std::ios::in | std::ios::binary);
        if (!file->is_open()) return ERROR_OPEN_FILE;
        return StartSendWorker(d, std::move(file), path, fileType, window, message);
    });
}

ZEL_EXPORT int32_t ZEL_API Zel_GetFile(ZEL_DEVICE device, const char* path, uint8_t fileType,
                                       ZEL_WINDOW window, uint32_t message) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (!d->IsConnected()) return ERROR_ZEL_NOT_CONNECTED;
        if (!platform::CanReadString(path, kAnyLength) || path[0] == '\0') return ERROR_OPEN_FILE;
        auto file = std::make_unique<std::ofstream>(
            LocalPath(path), std::ios::out | std::ios::binary | std::ios::trunc);
        if (!file->is_open()) return ERROR_OPEN_FILE;
        return StartReceiveWorker(d, std::move(file), path, fileType, window, message);
    });
}

ZEL_EXPORT int32_t ZEL_API Zel_GetBlock(ZEL_DEVICE device, void* buffer, uint32_t bufferSize,
                                        uint32_t* received, uint8_t fileType, uint16_t chunk,
                                        ZEL_WINDOW window, uint32_t message, uint32_t answerMs) {
    return WithDevice(device, int32_t{ERROR_INVALID_ARG}, [&](const DevicePtr& d) {
        if (!platform::CanWriteMemory(buffer, bufferSize) ||
            !platform::CanWriteMemory(received, sizeof(uint32_t)) || !IsWindowValid(window)) {
            return ERROR_INVALID_ARG;
        }
        if (!d->IsConnected()) return ERROR_ZEL_NOT_CONNECTED;
        return StartGetBlockWorker(d, buffer, bufferSize, received, fileType, chunk, window,
                                   message, answerMs);
    });
}

ZEL_EXPORT int32_t ZEL_API Zel_EnumCreated(ZEL_WINDOW window, uint32_t message) {
    try {
        if (!IsWindowValid(window)) return ERROR_INVALID_ARG;
        DeviceTable().Created().ForEach(
            [&](const CScaleDevice& device) {
                PostWindowMessage(window, message, ZEL_SUCCESS,
                                  static_cast<intptr_t>(device.Handle()));
            },
            [&] { PostWindowMessage(window, message, 0, 0); });
        return ZEL_SUCCESS;
    } catch (...) {
        return ERROR_INVALID_ARG;
    }
}

}  // extern "C"
