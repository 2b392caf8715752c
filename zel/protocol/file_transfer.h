// The file-transfer commands of the scale protocol over a device's connector: file status,
// reset, sending a chunk and fetching one. Each returns 1 for a conclusive answer and 0 for a
// failure, with the library log telling why.
//
// Each command sends its request, waits a window for an answer and sends the same request again
// after silence, a CMD_TCP_NACK or a rejected frame, up to its number of tries. Fields that an
// answer is too short to carry read as zero: no byte beyond a received frame is ever read,
// whatever lengths the scale claims.
//
// Thread-safety: each call holds the connector's lock for its exchanges; callers hold the
// device's lock around a whole transfer.
#pragma once

#include <cstdint>

class CConnector;

#pragma pack(push, 1)
// The first seven data bytes of CMD_TCP_DFILE and CMD_TCP_UFILE, little-endian on the wire.
struct FILE_CHUNK_HEADER {
    uint8_t FileType;  // 101 is the PLU record
    uint16_t Nums;     // chunks in the whole file
    uint16_t CurNum;   // this chunk, from 1
    uint16_t DataLen;  // file bytes after the header in this frame
};
#pragma pack(pop)
static_assert(sizeof(FILE_CHUNK_HEADER) == 7);

// Bytes of file data one chunk carries at most, as the library cuts files.
inline constexpr uint32_t kFileChunkSize = 1024;

// Bytes of a CMD_TCP_REQ_UFILES request and of a CMD_TCP_ERR_UFILE answer: FileType, Nums,
// CurNum laid out as the start of a FILE_CHUNK_HEADER.
inline constexpr uint32_t kFileRequestSize = 5;
// Bytes of a CMD_TCP_ACK_DFILE or CMD_TCP_BAD_DFILE answer handed to the caller.
inline constexpr uint32_t kChunkAnswerSize = 5;
// The largest DataLen whose CMD_TCP_DFILE frame fits the command's 2048-byte send buffer.
inline constexpr uint32_t kMaxChunkDataLen = 2033;

// 1 = CMD_TCP_FILE_STATUS received and *mask set; 0 = failure. A null connector or mask gives
// 0 at once, without a log entry.
int32_t CmdTCPGetStatus(CConnector* connector, uint32_t* mask);
// Sends maskToSend with CMD_TCP_RESET_FILES. 1 = CMD_TCP_ACK_RESET_FILES received and *mask set
// to the scale's mask; 0 = failure. A null connector or mask gives 0 at once, without a log
// entry.
int32_t CmdTCPResetFiles(CConnector* connector, uint32_t* mask, uint32_t maskToSend);
// Work for the caller to do while the scale answers: run once, after a request first went out
// and before its answer is awaited. The request's bytes are the command's own copy by then.
struct WhileAwaiting {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
};

// Sends one chunk: the header and header->DataLen bytes of `chunk`. 1 = the scale answered,
// CMD_TCP_ACK_DFILE (*accepted = 1) or CMD_TCP_BAD_DFILE (*accepted = 0), with its five answer
// bytes in `answer`; 0 = failure, *accepted = 0. Arguments that cannot be used are logged and
// give 0 without sending. `meanwhile` runs once the chunk first went out, if it did.
int32_t CmdTCPDFile(CConnector* connector, const FILE_CHUNK_HEADER* header, const uint8_t* chunk,
                    uint32_t* accepted, uint8_t* answer /* 5 bytes */,
                    WhileAwaiting meanwhile = {});
// Asks for one chunk, waiting answerWindowMs per try. 1 = CMD_TCP_UFILE received (*error = 0,
// *header as received, min(DataLen, 1024) bytes in `data`) or CMD_TCP_ERR_UFILE received
// (*error = 1, FileType, Nums and CurNum of *header set); 0 = failure. With tries of 0 or less
// nothing is sent. Arguments that cannot be used are logged and give 0 without sending.
int32_t CmdTCPRFileEx(CConnector* connector, const uint8_t* request /* 5 bytes */, uint32_t* error,
                      FILE_CHUNK_HEADER* header, uint8_t* data /* 1024 */, uint32_t answerWindowMs,
                      int32_t tries);
// CmdTCPRFileEx with a window of 1000 ms and 5 tries.
int32_t CmdTCPRFile(CConnector* connector, const uint8_t* request, uint32_t* error,
                    FILE_CHUNK_HEADER* header, uint8_t* data);
