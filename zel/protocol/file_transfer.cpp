#include "protocol/file_transfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/lib_log.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/pointer_probe.h"
#include "protocol/commands.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "transport/connector.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWindowMs = 1000;
constexpr int32_t kTries = 5;
// The pause of the status and reset commands after an empty read or an ignored answer: on a
// connector without read timeouts it paces the waiting.
constexpr uint32_t kIdlePauseMs = 50;
constexpr uint32_t kHeaderSize = sizeof(FILE_CHUNK_HEADER);
static_assert(kFrameOverhead + kHeaderSize + kMaxChunkDataLen == kLargeFrameBuffer);

// The commands' log texts are cut to this length, as they always were (a serial port's name in
// a `from` may be as long as the caller's settings).
constexpr size_t kLogTextLimit = 511;

std::string Cut(std::string text) {
    if (text.size() > kLogTextLimit) text.resize(kLogTextLimit);
    return text;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void PutLe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The data of an accepted frame. The scale's own lengths are not trusted: a field that the
// frame does not carry reads as zero instead of reaching past the frame.
class FrameData {
  public:
    FrameData(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte(size_t at) const { return at < size_ ? data_[at] : 0; }
    uint16_t Le16At(size_t at) const {
        return static_cast<uint16_t>(Byte(at) | (Byte(at + 1) << 8));
    }
    uint32_t Le32At(size_t at) const {
        return static_cast<uint32_t>(Le16At(at)) | (static_cast<uint32_t>(Le16At(at + 2)) << 16);
    }
    // `count` bytes from `at` on, zeros where the frame ends first.
    void CopyOut(size_t at, uint8_t* out, size_t count) const {
        const size_t carried = at < size_ ? std::min(count, size_ - at) : 0;
        if (carried > 0) std::memcpy(out, data_ + at, carried);
        if (count > carried) std::memset(out + carried, 0, count - carried);
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

// One accepted frame whose code is neither the NACK nor rejected, as the command sees it.
struct Answer {
    uint8_t command;
    FrameData data;
    const std::string& from;
    const std::vector<uint8_t>& bytes;  // the whole read, for the log's dump
};

enum class Outcome { Conclusive, Failed, Ignored };

// What differs between the four commands' exchanges.
struct Exchange {
    const uint8_t* frame;
    uint16_t frameSize;  // 0: no frame could be built, nothing goes out
    uint32_t receiveSize;
    uint32_t windowMs;
    int32_t tries;
    bool pauseWhenIdle;
    const char* cantSendText;
    const char* cantRecvText;
    // Texts of failures, kept by the caller: a record's exchange makes none while it succeeds.
    std::string_view timeoutText;
    std::string_view badLineText;
    WhileAwaiting meanwhile = {};
};

void LogReceived(const char* format, const Answer& answer) {
    if (!LibLogOn()) return;
    WriteLibLog(Cut(FormatText(format, answer.from.c_str())), answer.bytes.data(),
                static_cast<uint32_t>(answer.bytes.size()));
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends the request and waits for an answer, try after try; `sendText()` gives the entry of a
// send (made only while the log is on), `onAnswer` decides what a frame with a code other than
// the NACK means. Returns the command's result.
template <typename SendText, typename OnAnswer>
int32_t RunExchange(CConnector& connector, const Exchange& exchange, const SendText& sendText,
                    const OnAnswer& onAnswer) {
    // Not zeroed, and on the stack: a read looks only at the bytes it received.
    std::array<uint8_t, kLargeFrameBuffer> receive;
    const uint32_t capacity = std::min<uint32_t>(exchange.receiveSize, kLargeFrameBuffer);
    std::string from;
    for (int32_t t = 0; t < exchange.tries; ++t) {
        if (LibLogOn()) WriteLibLog(sendText(), exchange.frame, exchange.frameSize);
        if (exchange.frameSize > 0 &&
            connector.WriteTo("", exchange.frame, exchange.frameSize) < 0) {
            WriteLibLog(exchange.cantSendText);
            return 0;
        }
        if (t == 0 && exchange.frameSize > 0 && exchange.meanwhile.run) {
            exchange.meanwhile.run(exchange.meanwhile.context);
        }

        bool tryAgainNow = false;
        const Clock::time_point start = Clock::now();
        while (!tryAgainNow && MillisecondsSince(start) < exchange.windowMs) {
            const int n = ReadAnswer(connector, from, receive.data(), capacity);
            if (n < 0) {
                WriteLibLog(exchange.cantRecvText);
                return 0;
            }
            if (n == 0) {
                if (exchange.pauseWhenIdle) platform::SleepMs(kIdlePauseMs);
                continue;
            }
            // Examined in a copy of exactly the bytes received, so that a read past the frame
            // is caught by the sanitizer build instead of meeting stale bytes of earlier reads.
            const std::vector<uint8_t> bytes(receive.begin(), receive.begin() + n);
            const ParsedAnswer parsed =
                ParseAnswer(bytes.data(), static_cast<uint32_t>(bytes.size()));
            if (parsed.ok != 1) {
                WriteLibLog(
                    Cut(FormatText("Error on recv: CRC-ERROR from %s\r\nDump:\r\n", from.c_str())),
                    bytes.data(), static_cast<uint32_t>(bytes.size()));
                tryAgainNow = true;
                continue;
            }
            if (parsed.command == CMD_TCP_NACK) {
                WriteLibLog(Cut(FormatText("Recv CMD_TCP_NACK from %s\r\nDump:\r\n", from.c_str())),
                            bytes.data(), static_cast<uint32_t>(bytes.size()));
                tryAgainNow = true;
                continue;
            }
            const Answer answer{parsed.command, FrameData(parsed.data, parsed.length - 1u), from,
                                bytes};
            switch (onAnswer(answer)) {
                case Outcome::Conclusive:
                    return 1;
                case Outcome::Failed:
                    return 0;
                case Outcome::Ignored:
                    if (exchange.pauseWhenIdle) platform::SleepMs(kIdlePauseMs);
                    break;
            }
        }
        if (!tryAgainNow) WriteLibLog(std::string(exchange.timeoutText));
    }
    WriteLibLog(std::string(exchange.badLineText));
    return 0;
}

// The status and reset commands: a small request, answered with the scale's 32-bit file mask.
struct MaskCommand {
    uint8_t request;
    uint8_t answer;
    const char* sendText;
    const char* cantSendText;
    const char* cantRecvText;
    const char* timeoutText;
    const char* badLineText;
    const char* receivedFormat;
};

int32_t RunMaskCommand(CConnector* connector, const MaskCommand& command, const void* data,
                       uint16_t dataSize, uint32_t* mask) {
    if (connector == nullptr || mask == nullptr) return 0;
    try {
        std::array<uint8_t, kSmallFrameBuffer> frame{};
        const uint16_t size =
            BuildFrame(command.request, data, dataSize, frame.data(), kSmallFrameBuffer);
        const Exchange exchange{frame.data(),
                                size,
                                kSmallFrameBuffer,
                                kWindowMs,
                                kTries,
                                true,
                                command.cantSendText,
                                command.cantRecvText,
                                command.timeoutText,
                                command.badLineText};
        const auto sendText = [&] { return command.sendText; };
        return RunExchange(*connector, exchange, sendText, [&](const Answer& answer) {
            if (answer.command != command.answer) return Outcome::Ignored;
            *mask = answer.data.Le32At(0);
            LogReceived(command.receivedFormat, answer);
            return Outcome::Conclusive;
        });
    } catch (...) {
        return 0;
    }
}

constexpr MaskCommand kGetStatus = {
    CMD_TCP_GET_STATUS,
    CMD_TCP_FILE_STATUS,
    "Send CMD_TCP_GET_STATUS\r\nDump:\r\n",
    "[CmdTCPGetStatus] Can't send CMD_TCP_GET_STATUS - network error\r\n",
    "[CmdTCPGetStatus] Can't recv CMD_TCP_FILE_STATUS - network error\r\n",
    "[CmdTCPGetStatus] Timeout 1 sec - no answer\r\n",
    "[CmdTCPGetStatus] Bad line (out of 5 retries)\r\n",
    "Recv CMD_TCP_FILE_STATUS from %s\r\nDump:\r\n"};

constexpr MaskCommand kResetFiles = {
    CMD_TCP_RESET_FILES,
    CMD_TCP_ACK_RESET_FILES,
    "Send CMD_TCP_RESET_FILES\r\nDump:\r\n",
    "[CmdTCPResetFiles] Can't send CMD_TCP_RESET_FILES - network error\r\n",
    "[CmdTCPResetFiles] Can't recv CMD_TCP_ACK_RESET_FILES - network error\r\n",
    "[CmdTCPResetFiles] Timeout 1 sec - no answer\r\n",
    "[CmdTCPResetFiles] Bad line (out of 5 retries)\r\n",
    "Recv CMD_TCP_ACK_RESET_FILES from %s\r\nDump:\r\n"};

}  // namespace

int32_t CmdTCPGetStatus(CConnector* connector, uint32_t* mask) {
    return RunMaskCommand(connector, kGetStatus, nullptr, 0, mask);
}

int32_t CmdTCPResetFiles(CConnector* connector, uint32_t* mask, uint32_t maskToSend) {
    uint8_t data[4];
    PutLe32(data, maskToSend);
    return RunMaskCommand(connector, kResetFiles, data, sizeof data, mask);
}

int32_t CmdTCPDFile(CConnector* connector, const FILE_CHUNK_HEADER* header, const uint8_t* chunk,
                    uint32_t* accepted, uint8_t* answer, WhileAwaiting meanwhile) {
    // The header is probed before its DataLen sizes the probe of the chunk.
    if (connector == nullptr || !platform::CanReadMemory(header, kHeaderSize) ||
        !platform::CanReadMemory(chunk, header->DataLen) ||
        !platform::CanWriteMemory(answer, kChunkAnswerSize) ||
        !platform::CanWriteMemory(accepted, sizeof *accepted)) {
        WriteLibLog("[CmdTCPDFile] Error: invalid arguments\r\n");
        return 0;
    }
    try {
        *accepted = 0;
        const FILE_CHUNK_HEADER h = *header;
        // Not zeroed: BuildFrame writes every byte of the frame it returns, and only those go
        // out. The header and the chunk are laid out in the frame's own data field.
        std::array<uint8_t, kLargeFrameBuffer> frame;
        uint16_t size = 0;
        // A chunk too large for the send buffer gives no frame, and then its bytes are not
        // read at all; every try ends in its timeout.
        if (h.DataLen <= kMaxChunkDataLen) {
            uint8_t* data = frame.data() + kFrameDataOffset;
            data[0] = h.FileType;
            PutLe16(&data[1], h.Nums);
            PutLe16(&data[3], h.CurNum);
            PutLe16(&data[5], h.DataLen);
            if (h.DataLen > 0) std::memcpy(&data[kHeaderSize], chunk, h.DataLen);
            size = BuildFrame(CMD_TCP_DFILE, data, static_cast<uint16_t>(kHeaderSize + h.DataLen),
                              frame.data(), kLargeFrameBuffer);
        }
        const Exchange exchange{frame.data(),
                                size,
                                kLargeFrameBuffer,
                                kWindowMs,
                                kTries,
                                false,
                                "[CmdTCPDFile] Can't send CMD_TCP_DFILE - network error\r\n",
                                "[CmdTCPDFile] Can't recv CMD_TCP_ACK_DFILE - network error\r\n",
                                "[CmdTCPDFile] Timeout 1 sec - no answer\r\n",
                                "[CmdTCPDFile] Bad line (out of 5 retries)\r\n",
                                meanwhile};
        const auto sendText = [&] {
            return FormatText(
                "Send CMD_TCP_DFILE: FileType=%u, Nums=%u, CurNum=%u, DataLen=%u\r\nDump:\r\n",
                unsigned{h.FileType}, unsigned{h.Nums}, unsigned{h.CurNum}, unsigned{h.DataLen});
        };
        return RunExchange(*connector, exchange, sendText, [&](const Answer& reply) {
            if (reply.command == CMD_TCP_ACK_DFILE || reply.command == CMD_TCP_BAD_DFILE) {
                const bool ack = reply.command == CMD_TCP_ACK_DFILE;
                reply.data.CopyOut(0, answer, kChunkAnswerSize);
                *accepted = ack ? 1 : 0;
                LogReceived(ack ? "Recv CMD_TCP_ACK_DFILE from %s\r\nDump:\r\n"
                                : "Recv CMD_TCP_BAD_DFILE from %s\r\nDump:\r\n",
                            reply);
                return Outcome::Conclusive;
            }
            LogReceived("Recv UNKNOWN_CMD (!) from %s\r\nDump:\r\n", reply);
            *accepted = 0;
            return Outcome::Failed;
        });
    } catch (...) {
        return 0;
    }
}

int32_t CmdTCPRFileEx(CConnector* connector, const uint8_t* request, uint32_t* error,
                      FILE_CHUNK_HEADER* header, uint8_t* data, uint32_t answerWindowMs,
                      int32_t tries) {
    if (connector == nullptr || !platform::CanReadMemory(request, kFileRequestSize) ||
        !platform::CanWriteMemory(error, sizeof *error) ||
        !platform::CanWriteMemory(header, kHeaderSize) ||
        !platform::CanWriteMemory(data, kFileChunkSize)) {
        WriteLibLog("[CmdTCPRFileEx] Error: invalid arguments\r\n");
        return 0;
    }
    try {
        const std::string timeoutText =
            FormatText("[CmdTCPRFileEx] Timeout %u ms - no answer\r\n", unsigned{answerWindowMs});
        const std::string badLineText =
            FormatText("[CmdTCPRFileEx] Bad line (out of %i retries)\r\n", int{tries});
        std::array<uint8_t, kFileRequestSize> wanted{};
        std::memcpy(wanted.data(), request, kFileRequestSize);
        std::array<uint8_t, kLargeFrameBuffer> frame{};
        const uint16_t size = BuildFrame(CMD_TCP_REQ_UFILES, wanted.data(), kFileRequestSize,
                                         frame.data(), kLargeFrameBuffer);
        const Exchange exchange{frame.data(),
                                size,
                                kLargeFrameBuffer,
                                answerWindowMs,
                                tries,
                                false,
                                "[CmdTCPRFileEx] Can't send CMD_TCP_REQ_UFILES - network error\r\n",
                                "[CmdTCPRFile] Can't recv CMD_TCP_UFILE - network error\r\n",
                                timeoutText,
                                badLineText};
        const auto sendText = [&] {
            return FormatText(
                "Send CMD_TCP_REQ_UFILES: FileType=%u, Nums=%u, CurNum=%u\r\nDump:\r\n",
                unsigned{wanted[0]}, unsigned{Le16(&wanted[1])}, unsigned{Le16(&wanted[3])});
        };
        return RunExchange(*connector, exchange, sendText, [&](const Answer& answer) {
            const FrameData& d = answer.data;
            if (answer.command == CMD_TCP_UFILE) {
                FILE_CHUNK_HEADER got{};
                got.FileType = d.Byte(0);
                got.Nums = d.Le16At(1);
                got.CurNum = d.Le16At(3);
                got.DataLen = d.Le16At(5);
                *header = got;
                *error = 0;
                d.CopyOut(kHeaderSize, data, std::min<uint32_t>(got.DataLen, kFileChunkSize));
                WriteLibLog(
                    Cut(FormatText("Recv CMD_TCP_UFILE from %s - FileType=%u, Nums=%u, "
                                   "CurNum=%u, DataLen=%u\r\nDump:\r\n",
                                   answer.from.c_str(), unsigned{got.FileType}, unsigned{got.Nums},
                                   unsigned{got.CurNum}, unsigned{got.DataLen})),
                    answer.bytes.data(), static_cast<uint32_t>(answer.bytes.size()));
                return Outcome::Conclusive;
            }
            if (answer.command == CMD_TCP_ERR_UFILE) {
                // Only the five fields the answer names; the caller's DataLen stays.
                header->FileType = d.Byte(0);
                header->Nums = d.Le16At(1);
                header->CurNum = d.Le16At(3);
                *error = 1;
                WriteLibLog(Cut(FormatText("Recv CMD_TCP_ERR_UFILE from %s - FileType=%u, Nums=%u, "
                                           "CurNum=%u\r\nDump:\r\n",
                                           answer.from.c_str(), unsigned{header->FileType},
                                           unsigned{header->Nums}, unsigned{header->CurNum})),
                            answer.bytes.data(), static_cast<uint32_t>(answer.bytes.size()));
                return Outcome::Conclusive;
            }
            return Outcome::Ignored;
        });
    } catch (...) {
        return 0;
    }
}

int32_t CmdTCPRFile(CConnector* connector, const uint8_t* request, uint32_t* error,
                    FILE_CHUNK_HEADER* header, uint8_t* data) {
    return CmdTCPRFileEx(connector, request, error, header, data, kWindowMs, kTries);
}
