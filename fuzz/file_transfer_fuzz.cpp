// The file-transfer commands over the library's connector and a scripted line that serves the
// fuzzer's bytes in pieces, as a serial line (with the frame validator) or as a socket. Besides
// the sanitizers' watch over every byte, a model of the exchange, fed the same reads, says what
// the command must have sent, how often, what it returns and what it hands back; each output
// buffer is exactly its size, and bytes the command must not touch keep a marker.
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/lib_log.h"
#include "fuzz_input.h"
#include "protocol/file_transfer.h"
#include "protocol/frame.h"
#include "reference_frame.h"
#include "scripted_port.h"
#include "transport/connector.h"

namespace {

constexpr const char* kName = "file_transfer";
// Output buffers are filled with this byte before a command runs, and a byte that still holds it
// afterwards counts as not written.
constexpr uint8_t kMark = 0xA7;

// The order is part of the input format: the low two bits of the first input byte are cast to this
// type, so the four values fill 0 to 3 and a fifth would need a wider mask.
enum class Command { GetStatus, ResetFiles, DFile, RFileEx };

// Bytes past the end of the answer read as zero, so a two-byte answer 01 02 gives 0x0201. The
// checks thereby require the command to treat a short answer the same way.
uint32_t Le32At(const std::vector<uint8_t>& d, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(at + i < d.size() ? d[at + i] : 0) << (8 * i);
    return v;
}
uint16_t Le16At(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<uint16_t>((at < d.size() ? d[at] : 0) |
                                 ((at + 1 < d.size() ? d[at + 1] : 0) << 8));
}
uint8_t ByteAt(const std::vector<uint8_t>& d, size_t at) {
    return at < d.size() ? d[at] : 0;
}

// The answer stays empty when a write or read error or spent tries ended the exchange. A DFile
// refused for its answer's code has result 0 and still carries that frame.
struct Expected {
    int32_t result = 0;
    std::optional<fuzz::ReferenceParsed> answer;  // the frame that concluded it
};

// Walks the recorded operations as the command must have made them; fails on any other order.
Expected Model(Command command, const std::vector<uint8_t>& request, int32_t tries,
               uint32_t windowMs, const std::vector<scripted::Op>& ops) {
    size_t at = 0;
    // Takes the next recorded operation and insists on its direction. The bounds check has to come
    // first, since the second check already indexes the list.
    auto next = [&](bool write) -> const scripted::Op& {
        FUZZ_CHECK(kName, at < ops.size(), write ? "a request was not sent" : "no read was made");
        FUZZ_CHECK(
            kName, ops[at].write == write,
            write ? "read where the request must be sent again" : "sent where a read must follow");
        return ops[at++];
    };
    Expected expected;
    // Every recorded operation must be used up by now, so one more read or write after the outcome
    // fails here. It returns a copy of expected, so the answer must be stored before this is
    // called.
    auto done = [&](int32_t result) {
        FUZZ_CHECK(kName, at == ops.size(), "the command went on after its answer was settled");
        expected.result = result;
        return expected;
    };
    // With tries of 0 or -1 the body never runs, and the final done(0) then demands that nothing
    // was sent or read.
    for (int32_t t = 0; t < tries; ++t) {
        // An empty request stands for a chunk too large to frame: no write is expected, yet each
        // try must still read.
        if (!request.empty()) {
            const scripted::Op& write = next(true);
            FUZZ_CHECK(kName, write.bytes == request, "the request frame differs from the layout");
            // Only a negative write result ends the command. A result of 0 is followed by a read,
            // just like 1.
            if (write.result < 0) return done(0);
        }
        // Three tries with a zero window therefore mean three writes in a row, no read, and result
        // 0.
        if (windowMs == 0) continue;  // the window has passed before the first read
        for (;;) {
            const scripted::Op& read = next(false);
            if (read.result < 0) return done(0);
            // An empty read stays within the same try and the request is not sent again. There is
            // no branch for a window that runs out between reads, so a resend or an end of the
            // operations at this point fails the run.
            if (read.result == 0) continue;
            // An answer repeated within one read counts once: the command judges the first
            // frame alone (the rule itself is pinned by the frame tests).
            const uint32_t held = AnswerSize(
                read.bytes.data(), static_cast<uint32_t>(read.bytes.size()), read.capacity);
            const auto frame = fuzz::ReferenceParse(read.bytes.data(), held);
            // A malformed read or code 0xF0 uses up one try. With 5 tries, five such reads make
            // five writes, five reads and result 0.
            if (!frame || frame->command == 0xF0) break;  // a new try at once
            const uint8_t code = frame->command;
            bool conclusive = false;
            bool failed = false;
            // A valid frame with an unexpected code is skipped by three of the commands, which
            // read on without resending. DFile instead gives up at once: 0x40 ends it with 0,
            // while 0x42 during GetStatus only leads to another read.
            switch (command) {
                case Command::GetStatus:
                    conclusive = code == 0x40;
                    break;
                case Command::ResetFiles:
                    conclusive = code == 0x41;
                    break;
                case Command::DFile:
                    conclusive = code == 0x42 || code == 0x43;
                    failed = !conclusive;
                    break;
                case Command::RFileEx:
                    conclusive = code == 0x45 || code == 0x46;
                    break;
            }
            if (conclusive || failed) {
                expected.answer = frame;
                return done(conclusive ? 1 : 0);
            }
        }
    }
    return done(0);
}

// The block has no slack, so the sanitizer sees an access one byte past it. Memory from new[] is
// also aligned well enough for the casts to uint32_t and FILE_CHUNK_HEADER pointers made below.
std::unique_ptr<uint8_t[]> Marked(size_t size) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    std::memset(block.get(), kMark, size);
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The log's text paths run too, into a file of the build's own.
    const char* log = std::getenv("TAVRIX_FUZZ_LIBLOG");
    if (log != nullptr && *log != 0) SetLibLogPath(log);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const auto command = static_cast<Command>(mode & 3);

    scripted::Line& line = scripted::Current();
    // The line outlives a single run, so it is reset in place; otherwise the pieces and operations
    // of the previous input would leak into this one.
    line = scripted::Line{};
    // Mode 0x02, for example, is DFile over a serial line, and 0x05 is ResetFiles over a socket.
    line.serial = (mode & 4) == 0;
    line.from = line.serial ? "COM1:" : "10.0.0.1";

    // The command's arguments.
    uint32_t maskToSend = 0;
    FILE_CHUNK_HEADER header{};
    std::vector<uint8_t> chunk;
    std::array<uint8_t, 5> request{};
    // Only RFileEx takes a window and a number of tries as arguments. For the other commands these
    // values go to the model alone: 5 is the number of tries it holds them to, and of the window
    // it only matters that it is not zero.
    uint32_t windowMs = 1000;
    int32_t tries = 5;
    switch (command) {
        case Command::GetStatus:
            break;
        case Command::ResetFiles:
            maskToSend = in.Le32();
            break;
        case Command::DFile: {
            header.FileType = in.Byte();
            header.Nums = in.Le16();
            header.CurNum = in.Le16();
            header.DataLen = static_cast<uint16_t>(in.Le16() % 2100);
            chunk = in.Bytes(header.DataLen);
            // Pads with zeros where the input ran out, so the chunk always has the DataLen bytes
            // its header announces.
            chunk.resize(header.DataLen, 0);
            break;
        }
        case Command::RFileEx: {
            for (uint8_t& b : request) b = in.Byte();
            const uint8_t how = in.Byte();
            // Long enough that no window ends while the script still has pieces.
            windowMs = (how & 1) ? 0 : 60000;
            // Gives -1 to 6, so the counts that allow no try at all are covered too. A value of
            // 0x07 means a zero window and 2 tries.
            tries = static_cast<int32_t>((how >> 1) % 8) - 1;
            break;
        }
    }
    for (uint8_t writes = in.Byte() % 4; writes > 0; --writes) {
        const uint8_t v = in.Byte();
        // A value of 16 makes the write fail, 9 makes it return 0 and 5 makes it return 1. Once
        // the input has ended, the remaining values read as zero and so are failures.
        line.writeResults.push_back(v % 8 == 0 ? -1 : v % 8 == 1 ? 0 : 1);
    }
    // The pieces: raw bytes, or a well-formed frame of a code and data.
    while (!in.Empty() && line.pieces.size() < 64) {
        const uint8_t control = in.Byte();
        size_t length = in.Byte();
        // Lengths go up to 255, or in steps of 8 up to 2040.
        if (control & 8) length *= 8;
        scripted::Piece piece;
        piece.endsRead = (control & 1) != 0;
        if (control & 2) {
            // Read in a statement of its own because C++ does not fix the order in which call
            // arguments are evaluated. If the input ends early the data is shorter, but the
            // frame's length and CRC still fit it.
            const uint8_t code = in.Byte();
            piece.bytes = fuzz::ReferenceFrame(code, in.Bytes(length));
        } else {
            piece.bytes = in.Bytes(length);
        }
        line.pieces.push_back(std::move(piece));
    }

    CConnector connector;
    FUZZ_CHECK(kName, connector.Create("SERIAL", "COM1:57600,N,8,1") == 1, "no scripted port");
    connector.SetTimeouts(10, 500, 500);
    FUZZ_CHECK(kName, connector.Open() == 1, "the scripted port did not open");

    std::vector<uint8_t> expectedRequest;
    int32_t result = 0;
    auto mask = Marked(4);
    auto answer = Marked(5);
    auto accepted = Marked(4);
    auto error = Marked(4);
    auto gotHeader = Marked(sizeof(FILE_CHUNK_HEADER));
    auto gotData = Marked(kFileChunkSize);
    switch (command) {
        case Command::GetStatus:
            // With no data the body is the command byte alone, whose CRC is its own value: F8 55
            // CE 01 00 80 80 00.
            expectedRequest = fuzz::ReferenceFrame(0x80, {});
            result = CmdTCPGetStatus(&connector, reinterpret_cast<uint32_t*>(mask.get()));
            break;
        case Command::ResetFiles: {
            std::vector<uint8_t> m(4);
            // The mask travels low byte first: 0x11223344 becomes 44 33 22 11.
            for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(maskToSend >> (8 * i));
            expectedRequest = fuzz::ReferenceFrame(0x81, m);
            result =
                CmdTCPResetFiles(&connector, reinterpret_cast<uint32_t*>(mask.get()), maskToSend);
            break;
        }
        case Command::DFile: {
            // A larger chunk leaves expectedRequest empty, which tells the model that no request
            // may be sent.
            if (header.DataLen <= kMaxChunkDataLen) {
                std::vector<uint8_t> d(7);
                // Copies the header as it lies in memory, which relies on a packed seven-byte
                // struct: the type, then three little-endian 16-bit fields.
                std::memcpy(d.data(), &header, 7);
                d.insert(d.end(), chunk.begin(), chunk.end());
                expectedRequest = fuzz::ReferenceFrame(0x82, d);
            }
            // The chunk in a block of exactly DataLen bytes.
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[chunk.size() + 1]);
            if (!chunk.empty()) std::memcpy(bytes.get(), chunk.data(), chunk.size());
            result = CmdTCPDFile(&connector, &header, bytes.get(),
                                 reinterpret_cast<uint32_t*>(accepted.get()), answer.get());
            break;
        }
        case Command::RFileEx: {
            expectedRequest =
                fuzz::ReferenceFrame(0x85, std::vector<uint8_t>(request.begin(), request.end()));
            result =
                CmdTCPRFileEx(&connector, request.data(), reinterpret_cast<uint32_t*>(error.get()),
                              reinterpret_cast<FILE_CHUNK_HEADER*>(gotHeader.get()), gotData.get(),
                              windowMs, tries);
            break;
        }
    }
    FUZZ_CHECK(kName, !line.countRaised, "the frame validator raised the count");

    // Can only run after the command, because it replays the operations the line recorded
    // meanwhile.
    const Expected expected = Model(command, expectedRequest, tries, windowMs, line.ops);
    FUZZ_CHECK(kName, result == expected.result, "the command's result differs from the model");

    // Covers from up to but not including to; an empty range counts as untouched.
    auto untouched = [](const uint8_t* p, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (p[i] != kMark) return false;
        }
        return true;
    };
    auto le32 = [](const uint8_t* p) {
        // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit
        // a signed int.
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                     (static_cast<uint32_t>(p[3]) << 24));
    };
    const std::vector<uint8_t> none;
    // Binds without copying, so none must live as long as d. Without an answer the helpers read
    // zeros from the empty vector.
    const std::vector<uint8_t>& d = expected.answer ? expected.answer->data : none;
    switch (command) {
        case Command::GetStatus:
        case Command::ResetFiles:
            if (result == 1) {
                FUZZ_CHECK(kName, le32(mask.get()) == Le32At(d, 0), "the mask is not the answer's");
            } else {
                FUZZ_CHECK(kName, untouched(mask.get(), 0, 4), "a failed command set the mask");
            }
            break;
        case Command::DFile: {
            // Unlike the other outputs, accepted must be 0 after a failure instead of keeping its
            // marker.
            const uint32_t acc = le32(accepted.get());
            if (result == 1) {
                // The answer can be dereferenced because results were compared above, and the
                // model gives 1 only after storing a frame.
                const bool ack = expected.answer->command == 0x42;
                FUZZ_CHECK(kName, acc == (ack ? 1u : 0u), "accepted does not tell ACK from BAD");
                for (size_t i = 0; i < 5; ++i) {
                    FUZZ_CHECK(kName, answer[i] == ByteAt(d, i),
                               "the answer bytes are not the frame's");
                }
            } else {
                FUZZ_CHECK(kName, acc == 0, "a failed CmdTCPDFile left accepted other than 0");
                FUZZ_CHECK(kName, untouched(answer.get(), 0, 5),
                           "a failed CmdTCPDFile wrote the answer");
            }
            break;
        }
        case Command::RFileEx: {
            if (result == 0) {
                FUZZ_CHECK(kName,
                           untouched(error.get(), 0, 4) && untouched(gotHeader.get(), 0, 7) &&
                               untouched(gotData.get(), 0, kFileChunkSize),
                           "a failed CmdTCPRFileEx wrote its outputs");
                break;
            }
            const uint8_t* h = gotHeader.get();
            FUZZ_CHECK(kName,
                       h[0] == ByteAt(d, 0) && (h[1] | (h[2] << 8)) == Le16At(d, 1) &&
                           (h[3] | (h[4] << 8)) == Le16At(d, 3),
                       "FileType, Nums or CurNum are not the answer's");
            if (expected.answer->command == 0x45) {
                FUZZ_CHECK(kName, le32(error.get()) == 0, "UFILE answer without error 0");
                const uint16_t dataLen = Le16At(d, 5);
                FUZZ_CHECK(kName, (h[5] | (h[6] << 8)) == dataLen, "DataLen is not the answer's");
                // The header keeps the announced DataLen even when it exceeds the buffer; only the
                // copy is cut to kFileChunkSize.
                const size_t copied = dataLen < kFileChunkSize ? dataLen : kFileChunkSize;
                for (size_t i = 0; i < copied; ++i) {
                    // If DataLen says 100 but the answer carries just 10 chunk bytes, the other 90
                    // must be zero, not the marker.
                    FUZZ_CHECK(kName, gotData[i] == ByteAt(d, 7 + i),
                               "the chunk's bytes are not the answer's");
                }
                FUZZ_CHECK(kName, untouched(gotData.get(), copied, kFileChunkSize),
                           "bytes beyond DataLen were written");
            } else {
                FUZZ_CHECK(kName, le32(error.get()) == 1, "ERR_UFILE answer without error 1");
                // Bytes 5 and 6 of the header are DataLen, so this answer fills only the first
                // five.
                FUZZ_CHECK(kName, untouched(h, 5, 7) && untouched(gotData.get(), 0, kFileChunkSize),
                           "ERR_UFILE wrote DataLen or data");
            }
            break;
        }
    }
    return 0;
}
