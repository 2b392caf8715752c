#include "api/workers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "api/library.h"
#include "core/window_messages.h"
#include "protocol/file_transfer.h"

static_assert(sizeof(ZEL_PROGRESS_RECORD) == 9 + sizeof(const char*));

namespace {

// What every parameter block holds. The ticket is the worker's place in its device's queue,
// given back when the block goes, whichever way the worker ends.
//
// Thread-safety: filled on the caller's thread, then owned by the worker's thread alone.
struct WorkerParams {
    WorkerParams(std::shared_ptr<CScaleDevice> device, ZEL_WINDOW window, uint32_t message)
        : Device(std::move(device)), Window(window), Message(message), Ticket(Device->Lock()) {}

    std::shared_ptr<CScaleDevice> Device;
    ZEL_WINDOW Window;
    uint32_t Message;
    // Declared last: it goes before the device whose lock it names.
    CDeviceTicket Ticket;
};

struct ResetParams : WorkerParams {
    using WorkerParams::WorkerParams;
    uint16_t Files = 0;
};

struct GetBlockParams : WorkerParams {
    using WorkerParams::WorkerParams;
    void* Buffer = nullptr;
    uint32_t BufferSize = 0;
    uint32_t* Received = nullptr;
    uint8_t FileType = 0;
    uint16_t Chunk = 0;
    uint32_t AnswerMs = 0;
};

struct SendParams : WorkerParams {
    using WorkerParams::WorkerParams;
    uint8_t FileType = 0;
    std::unique_ptr<std::ifstream> File;
    std::string Path;
};

struct ReceiveParams : WorkerParams {
    using WorkerParams::WorkerParams;
    std::unique_ptr<std::ofstream> File;
    uint8_t FileType = 0;
    std::string Path;
};

// Once the library unloads nobody may be called back: the window's thread may be the one that
// unloads it, and a handler would call exports of a library that is going.
bool Quiet() {
    return WorkerThreads().Stopping();
}

intptr_t DeviceParam(const WorkerParams& p) {
    return static_cast<intptr_t>(p.Device->Handle());
}

void PostResult(const WorkerParams& p, int32_t result) {
    if (Quiet()) return;
    PostWindowMessage(p.Window, p.Message, static_cast<uintptr_t>(static_cast<intptr_t>(result)),
                      DeviceParam(p));
}

// A progress record with its own copy of the name: a send given up may still be handled later,
// when the worker and its parameter block are gone.
struct ProgressBlock {
    ZEL_PROGRESS_RECORD record{};
    std::string name;
};

// The worker waits until the window's thread has handled the record, unless the device's port
// is being cut meanwhile: the thread that cuts it waits for this worker and may be the window's
// own. From then on this worker's exchanges fail, and it reports nothing more.
void SendProgress(const WorkerParams& p, int32_t result, const std::string& name, uint8_t fileType,
                  uint16_t nums, uint16_t curNum) {
    const auto giveUp = [&p] { return Quiet() || p.Device->Cutting(); };
    if (giveUp()) return;
    auto block = std::make_shared<ProgressBlock>();
    block->name = name;
    block->record.Result = result;
    block->record.Name = block->name.c_str();
    block->record.FileType = fileType;
    block->record.Nums = nums;
    block->record.CurNum = curNum;
    const auto wParam = reinterpret_cast<uintptr_t>(&block->record);
    SendWindowMessageUnless(p.Window, p.Message, wParam, DeviceParam(p), std::move(block), giveUp);
}

// The five bytes of CMD_TCP_REQ_UFILES: FileType, Nums 0, CurNum.
std::array<uint8_t, kFileRequestSize> ChunkRequest(uint8_t fileType, uint16_t curNum) {
    return {fileType, 0, 0, static_cast<uint8_t>(curNum & 0xFF), static_cast<uint8_t>(curNum >> 8)};
}

template <class Params>
int32_t Start(std::shared_ptr<Params> params, void (*body)(Params&)) {
    // The block goes with the thread's function: after the body, or here when no thread ran it.
    const bool started =
        WorkerThreads().Start([params = std::move(params), body] { body(*params); });
    return started ? ZEL_NO_ERROR : ERROR_INVALID_ARG;
}

void fnConnectThread(WorkerParams& p) {
    if (!IsWindowValid(p.Window)) return;
    p.Ticket.Acquire();
    CScaleDevice& device = *p.Device;
    if (device.Connector().Open() == 1) {
        device.SignalConnected();
        PostResult(p, ZEL_SUCCESS);
    } else {
        device.Connector().Destroy();
        PostResult(p, ERROR_OPEN_PORT);
    }
}

void fnDisconnectThread(WorkerParams& p) {
    p.Ticket.Acquire();
    p.Device->Connector().Destroy();
    p.Device->ResetConnected();
    if (IsWindowValid(p.Window)) PostResult(p, ZEL_SUCCESS);
}

void fnStatusThread(WorkerParams& p) {
    if (!IsWindowValid(p.Window)) return;
    p.Ticket.Acquire();
    uint32_t mask = 0;
    if (CmdTCPGetStatus(&p.Device->Connector(), &mask) == 1) {
        p.Device->SetLastFileMask(static_cast<int32_t>(mask));
        PostResult(p, ZEL_SUCCESS);
    } else {
        p.Device->SetLastFileMask(-1);
        PostResult(p, ERROR_READ_WRITE);
    }
}

void fnResetThread(ResetParams& p) {
    if (!IsWindowValid(p.Window)) return;
    p.Ticket.Acquire();
    uint32_t mask = 0;
    if (CmdTCPResetFiles(&p.Device->Connector(), &mask, p.Files) == 1) {
        p.Device->SetLastFileMask(static_cast<int32_t>(mask));
        PostResult(p, ZEL_SUCCESS);
    } else {
        p.Device->SetLastFileMask(-1);
        PostResult(p, ERROR_READ_WRITE);
    }
}

void fnGetBlockThread(GetBlockParams& p) {
    if (!IsWindowValid(p.Window)) return;
    p.Ticket.Acquire();
    *p.Received = 0;
    const auto request = ChunkRequest(p.FileType, p.Chunk);
    uint32_t error = 0;
    FILE_CHUNK_HEADER header{};
    std::array<uint8_t, kFileChunkSize> data{};
    int32_t result = ERROR_READ_WRITE;
    if (CmdTCPRFileEx(&p.Device->Connector(), request.data(), &error, &header, data.data(),
                      p.AnswerMs, 1) == 1) {
        if (error != 0) {
            result = ERROR_FILE_DENIED;
        } else {
            // Never more than the command could hold, whatever DataLen the scale claims.
            const uint32_t n = std::min({uint32_t{header.DataLen}, p.BufferSize, kFileChunkSize});
            if (n > 0) std::memcpy(p.Buffer, data.data(), n);
            *p.Received = n;
            result = ZEL_SUCCESS;
        }
    }
    SendProgress(p, result, std::string(), p.FileType, header.Nums, header.CurNum);
}

void fnSendThread(SendParams& p) {
    if (!IsWindowValid(p.Window)) return;
    p.Ticket.Acquire();
    std::ifstream& file = *p.File;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
    const uint64_t chunks = (size + kFileChunkSize - 1) / kFileChunkSize;
    if (chunks > UINT16_MAX) {
        // Nums is 16 bits on the wire: rather nothing than a file the scale would misnumber.
        p.File.reset();
        SendProgress(p, ERROR_READ_WRITE, p.Path, p.FileType, 0, 0);
        return;
    }
    const auto nums = static_cast<uint16_t>(chunks);
    std::array<uint8_t, kFileChunkSize> bytes{};
    for (uint32_t curNum = 1; curNum <= nums; ++curNum) {
        file.read(reinterpret_cast<char*>(bytes.data()), kFileChunkSize);
        const auto got = static_cast<uint16_t>(std::max<std::streamsize>(file.gcount(), 0));
        file.clear();
        const FILE_CHUNK_HEADER header{p.FileType, nums, static_cast<uint16_t>(curNum), got};
        uint32_t accepted = 0;
        std::array<uint8_t, kChunkAnswerSize> answer{};
        const int32_t done =
            CmdTCPDFile(&p.Device->Connector(), &header, bytes.data(), &accepted, answer.data());
        if (done != 1 || accepted != 1) {
            p.File.reset();
            SendProgress(p, ERROR_READ_WRITE, p.Path, p.FileType, nums,
                         static_cast<uint16_t>(curNum));
            return;
        }
        SendProgress(p, ZEL_SUCCESS, p.Path, p.FileType, nums, static_cast<uint16_t>(curNum));
    }
    p.File.reset();
    SendProgress(p, ZEL_NO_ERROR, p.Path, p.FileType, nums, nums);
}

void fnReceiveThread(ReceiveParams& p) {
    if (!IsWindowValid(p.Window)) return;
    p.Ticket.Acquire();
    uint16_t nums = 0;
    uint16_t curNum = 1;
    std::array<uint8_t, kFileChunkSize> data{};
    for (;;) {
        const auto request = ChunkRequest(p.FileType, curNum);
        uint32_t error = 0;
        FILE_CHUNK_HEADER header{};
        if (CmdTCPRFile(&p.Device->Connector(), request.data(), &error, &header, data.data()) !=
            1) {
            SendProgress(p, ERROR_READ_WRITE, p.Path, p.FileType, nums, curNum);
            break;
        }
        if (error != 0) {
            SendProgress(p, ERROR_FILE_DENIED, p.Path, p.FileType, nums, curNum);
            break;
        }
        // The command holds at most one chunk's worth, whatever DataLen the scale claims.
        const uint32_t n = std::min(uint32_t{header.DataLen}, kFileChunkSize);
        p.File->write(reinterpret_cast<const char*>(data.data()), n);
        if (curNum == 1) nums = header.Nums;
        SendProgress(p, ZEL_SUCCESS, p.Path, p.FileType, nums, curNum);
        if (curNum >= nums) break;
        ++curNum;
    }
    p.File.reset();
    SendProgress(p, ZEL_NO_ERROR, p.Path, p.FileType, nums, curNum);
}

}  // namespace

int32_t StartConnectWorker(std::shared_ptr<CScaleDevice> device, ZEL_WINDOW window,
                           uint32_t message) {
    return Start(std::make_shared<WorkerParams>(std::move(device), window, message),
                 &fnConnectThread);
}

int32_t StartDisconnectWorker(std::shared_ptr<CScaleDevice> device, ZEL_WINDOW window,
                              uint32_t message) {
    return Start(std::make_shared<WorkerParams>(std::move(device), window, message),
                 &fnDisconnectThread);
}

int32_t StartStatusWorker(std::shared_ptr<CScaleDevice> device, ZEL_WINDOW window,
                          uint32_t message) {
    return Start(std::make_shared<WorkerParams>(std::move(device), window, message),
                 &fnStatusThread);
}

int32_t StartResetWorker(std::shared_ptr<CScaleDevice> device, uint16_t files, ZEL_WINDOW window,
                         uint32_t message) {
    auto params = std::make_shared<ResetParams>(std::move(device), window, message);
    params->Files = files;
    return Start(std::move(params), &fnResetThread);
}

int32_t StartSendWorker(std::shared_ptr<CScaleDevice> device, std::unique_ptr<std::ifstream> file,
                        const char* path, uint8_t fileType, ZEL_WINDOW window, uint32_t message) {
    auto params = std::make_shared<SendParams>(std::move(device), window, message);
    params->FileType = fileType;
    params->File = std::move(file);
    params->Path = path;
    return Start(std::move(params), &fnSendThread);
}

int32_t StartReceiveWorker(std::shared_ptr<CScaleDevice> device,
                           std::unique_ptr<std::ofstream> file, const char* path, uint8_t fileType,
                           ZEL_WINDOW window, uint32_t message) {
    auto params = std::make_shared<ReceiveParams>(std::move(device), window, message);
    params->File = std::move(file);
    params->FileType = fileType;
    params->Path = path;
    return Start(std::move(params), &fnReceiveThread);
}

int32_t StartGetBlockWorker(std::shared_ptr<CScaleDevice> device, void* buffer, uint32_t bufferSize,
                            uint32_t* received, uint8_t fileType, uint16_t chunk, ZEL_WINDOW window,
                            uint32_t message, uint32_t answerMs) {
    auto params = std::make_shared<GetBlockParams>(std::move(device), window, message);
    params->Buffer = buffer;
    params->BufferSize = bufferSize;
    params->Received = received;
    params->FileType = fileType;
    params->Chunk = chunk;
    params->AnswerMs = answerMs;
    return Start(std::move(params), &fnGetBlockThread);
}
