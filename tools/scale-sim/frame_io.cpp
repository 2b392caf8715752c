/*
 * Cuts a received byte stream into frames and noise, and lays out an answer with its faults as
 * timed pieces. FrameReader collects bytes through Append; Next is called repeatedly until it
 * returns nullopt, and Flush gives up what is left once no more will come. Every byte comes out in
 * exactly one unit, in the order received. PlanAnswer alters the frame first, then puts bytes in
 * front of it, and only then splits and repeats the result.
 */
#include "frame_io.h"

#include <algorithm>
#include <cstring>

namespace scalesim {
namespace {

constexpr size_t kSignatureSize = sizeof(kFrameSignature);
// Signature, length and CRC: a frame is L + 7 bytes.
constexpr size_t kOverLength = kFrameOverhead - 1;

bool SignatureAt(const Bytes& b, size_t pos) {
    return FrameSignatureAt(b.data(), b.size(), pos);
}

// How many of the last bytes could begin a signature that the next bytes complete.
size_t SignaturePrefixAtEnd(const Bytes& b) {
    // Tries the longest prefix first, so that no byte of a possible signature is given away as
    // noise.
    for (size_t keep = kSignatureSize - 1; keep > 0; --keep) {
        if (b.size() >= keep &&
            std::memcmp(b.data() + b.size() - keep, kFrameSignature, keep) == 0) {
            return keep;
        }
    }
    return 0;
}

// Removes the first count bytes, so whatever follows them is at the front for the next call; count
// must not exceed the bytes held.
Unit Take(Bytes& held, size_t count, UnitKind kind) {
    Unit u;
    u.kind = kind;
    u.raw.assign(held.begin(), held.begin() + long(count));
    held.erase(held.begin(), held.begin() + long(count));
    return u;
}

}  // namespace

const char* UnitKindName(UnitKind kind) {
    switch (kind) {
        case UnitKind::Frame:
            return "frame";
        case UnitKind::BadCrc:
            return "bad-crc";
        case UnitKind::Noise:
            return "noise";
        case UnitKind::Partial:
            return "partial";
    }
    return "?";
}

void FrameReader::Append(const uint8_t* data, size_t size) {
    held_.insert(held_.end(), data, data + size);
}

std::optional<Unit> FrameReader::Next() {
    // Find the first signature whose length field is plausible; everything before it is noise.
    size_t start = 0;
    for (;;) {
        while (start < held_.size() && !SignatureAt(held_, start)) ++start;
        if (start >= held_.size()) {
            const size_t keep = SignaturePrefixAtEnd(held_);
            // Also covers an empty buffer, where both sides are 0. Otherwise the tail that may
            // begin a signature stays held and the rest goes out as noise.
            if (held_.size() == keep) return std::nullopt;
            return Take(held_, held_.size() - keep, UnitKind::Noise);
        }
        if (held_.size() - start < kFrameLengthOffset + 2) break;  // the length is still to come
        const size_t length = ReadLe16(held_.data() + start + kFrameLengthOffset);
        // A zero or oversized length means the signature was chance data. Waiting for such a frame
        // could hold back all that follows, so the search goes on one byte later.
        if (length != 0 && length + kOverLength <= kMaxFrame) break;
        ++start;
    }
    // The noise goes out alone; the candidate frame is then at the front and is examined on the
    // next call.
    if (start > 0) return Take(held_, start, UnitKind::Noise);
    if (held_.size() < kFrameLengthOffset + 2) return std::nullopt;
    const size_t size = ClaimedFrameSize(held_.data());
    if (held_.size() < size) return std::nullopt;

    // Assumed bad until the check passes. Either way the whole claimed size is consumed and raw
    // keeps every byte.
    Unit u = Take(held_, size, UnitKind::BadCrc);
    if (auto frame = CheckFrameBytes(u.raw)) {
        u.kind = UnitKind::Frame;
        u.command = frame->command;
        u.data = std::move(frame->data);
    }
    return u;
}

// A full signature at the front marks a frame that was cut off; a mere beginning of one counts as
// noise.
std::optional<Unit> FrameReader::Flush() {
    if (held_.empty()) return std::nullopt;
    const UnitKind kind = SignatureAt(held_, 0) ? UnitKind::Partial : UnitKind::Noise;
    return Take(held_, held_.size(), kind);
}

Bytes NoiseBlock(const Bytes& noise) {
    constexpr size_t kBlock = 1024;
    Bytes block;
    // Without this return the loop below would never end, as inserting nothing does not grow the
    // block.
    if (noise.empty()) return block;
    while (block.size() < kBlock) block.insert(block.end(), noise.begin(), noise.end());
    // Only whole repeats are added, so the block may run past 1024: three bytes of noise give 342
    // repeats, or 1026 bytes.
    return block;
}

std::vector<Piece> PlanAnswer(Bytes frame, const AnswerFaults& faults) {
    if (faults.corruptCrc && !frame.empty()) frame.back() ^= 0x01;
    if (faults.lieBy && frame.size() >= kFrameLengthOffset + 2) {
        const int64_t claimed =
            int64_t{ReadLe16(frame.data() + kFrameLengthOffset)} + *faults.lieBy;
        // Added in 64 bits and then clamped, so a sum of 70000 becomes 65535 instead of wrapping
        // to 4464. No other byte is adjusted to suit the new length.
        const auto length = static_cast<uint16_t>(std::clamp<int64_t>(claimed, 0, 0xFFFF));
        frame[kFrameLengthOffset] = static_cast<uint8_t>(length & 0xFF);
        frame[kFrameLengthOffset + 1] = static_cast<uint8_t>(length >> 8);
    }
    Bytes payload;
    if (faults.noise) payload = *faults.noise;
    if (faults.falseSignature) {
        payload.insert(payload.end(), faults.falseSignature->begin(), faults.falseSignature->end());
    }
    payload.insert(payload.end(), frame.begin(), frame.end());

    std::vector<Piece> pieces;
    // The wait before the next piece. Whichever piece comes first takes the delay, and each later
    // one takes the pause of its own fault.
    uint32_t pause = faults.delayMs;
    if (faults.noiseStream && faults.noiseStreamMs > 0) {
        pieces.push_back(Piece{pause, NoiseBlock(*faults.noiseStream), faults.noiseStreamMs});
        pause = 0;
    }
    if (!faults.strayFrame.empty()) {
        pieces.push_back(Piece{pause, faults.strayFrame});
        pause = faults.strayPauseMs;
    }
    const size_t parts =
        faults.splitPieces >= 2 ? std::min<size_t>(faults.splitPieces, payload.size()) : 1;
    const size_t base = payload.size() / parts;
    size_t pos = 0;
    for (size_t i = 0; i < parts; ++i) {
        // The last part takes the remainder: ten bytes in three parts go out as 3, 3 and 4.
        const size_t take = i + 1 == parts ? payload.size() - pos : base;
        pieces.push_back(
            Piece{pause, Bytes(payload.begin() + long(pos), payload.begin() + long(pos + take))});
        pos += take;
        pause = faults.splitPauseMs;
    }
    if (faults.twice) {
        // Only the payload parts are repeated; the noise stream and the stray frame before them
        // are not.
        const size_t first = pieces.size() - parts;
        Bytes again;
        for (size_t i = first; i < pieces.size(); ++i) {
            again.insert(again.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
        }
        // With no pause the copy joins the last piece, so that both answers run together without a
        // gap.
        if (faults.twicePauseMs == 0) {
            pieces.back().bytes.insert(pieces.back().bytes.end(), again.begin(), again.end());
        } else {
            pieces.push_back(Piece{faults.twicePauseMs, std::move(again)});
        }
    }
    return pieces;
}

}  // namespace scalesim
