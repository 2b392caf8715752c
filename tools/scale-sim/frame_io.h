// Frames on the way in and out: cutting a byte stream (TCP, serial) or a datagram into frames,
// and turning one answer frame into the writes that carry it, faults included.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bytes.h"
#include "sim_frame.h"

namespace scalesim {

// What a stretch of received bytes turned out to be.
enum class UnitKind {
    Frame,    // a whole frame whose CRC matches
    BadCrc,   // a whole frame (by its length field) whose CRC does not
    Noise,    // bytes in front of a frame signature, or with none
    Partial,  // the beginning of a frame whose rest never came
};
const char* UnitKindName(UnitKind kind);

struct Unit {
    UnitKind kind = UnitKind::Frame;
    Bytes raw;            // the bytes as received
    uint8_t command = 0;  // Frame: the command code
    Bytes data;           // Frame: the command's data
};

// Collects received bytes and hands them out as units, in order. A frame signature whose
// length field is 0 or claims more than kMaxFrame bytes in all is taken for noise.
class FrameReader {
  public:
    static constexpr size_t kMaxFrame = 4096 + 8;

    void Append(const uint8_t* data, size_t size);
    // The next unit, or nullopt when the bytes held are (the beginning of) an incomplete frame
    // or nothing.
    std::optional<Unit> Next();
    // What is still held, as one Partial (or Noise) unit, and nothing held after it.
    std::optional<Unit> Flush();
    bool Empty() const { return held_.empty(); }

  private:
    Bytes held_;
};

// One write of an answer: wait `pauseBeforeMs`, then send `bytes`; with `repeatForMs`, send
// them again and again for that long (kAlways: until a send fails or the run ends).
struct Piece {
    uint32_t pauseBeforeMs = 0;
    Bytes bytes;
    uint32_t repeatForMs = 0;
    friend bool operator==(const Piece&, const Piece&) = default;
};

// How one answer is to be changed on its way out.
struct AnswerFaults {
    bool corruptCrc = false;
    const Bytes* noise = nullptr;  // sent in front of the frame, in the same write
    uint32_t splitPieces = 0;      // 2 or more: that many writes
    uint32_t splitPauseMs = 0;
    uint32_t delayMs = 0;  // before the first write
    Bytes strayFrame;      // non-empty: a write of its own before the answer
    uint32_t strayPauseMs = 0;
    std::optional<int32_t> lieBy;           // the length field this far off
    const Bytes* falseSignature = nullptr;  // sent right in front of the frame, same write
    const Bytes* noiseStream = nullptr;     // repeated before the answer (after the delay)
    uint32_t noiseStreamMs = 0;
    bool twice = false;  // the answer's bytes again: in the last write, or after twicePauseMs
    uint32_t twicePauseMs = 0;
};

// The bytes a noise stream repeats: `noise` over and over, about a kilobyte.
Bytes NoiseBlock(const Bytes& noise);

// The writes that carry `frame` with those faults.
std::vector<Piece> PlanAnswer(Bytes frame, const AnswerFaults& faults);

}  // namespace scalesim
