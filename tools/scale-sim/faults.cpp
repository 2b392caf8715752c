/*
 * Decides which configured faults strike each request, answer and chunk, by counting down copies
 * of the configured counts. A request is first offered to TakeRequestFault, and an answer to
 * TakeAnswerFaults, which fills the settings that PlanAnswer later turns into pieces. Calls that
 * do not match the command and route filters use up nothing.
 */
#include "faults.h"

namespace scalesim {

void FaultState::Reset(const FaultConfig& config) {
    config_ = config;
    silent_ = config.silent;
    nack_ = config.nack;
    corrupt_ = config.corruptCrc;
    split_ = config.split;
    // A delay of zero would change nothing, so its count starts at 0 and no answer is reported as
    // delayed.
    delay_ = config.delayMs > 0 ? config.delayCount : 0;
    noise_ = config.noise;
    stray_ = config.stray;
    lie_ = config.lieLength;
    noiseStream_ = config.noiseStream;
    twice_ = config.twice;
    falseSignature_ = config.falseSignature;
    dfileSeen_ = 0;
}

// Uses up one occurrence and says whether there was one. kAlways is left as it is, so that fault
// never runs out.
bool FaultState::Take(uint32_t& left) {
    if (left == 0) return false;
    if (left != kAlways) --left;
    return true;
}

// An empty filter lets everything through; when both are set, both must match.
bool FaultState::Matches(uint8_t command, Via via) const {
    if (!config_.onlyCommands.empty() && !config_.onlyCommands.count(command)) return false;
    if (!config_.onlyVia.empty() && !config_.onlyVia.count(via)) return false;
    return true;
}

FaultState::RequestFault FaultState::TakeRequestFault(uint8_t command, Via via) {
    if (!Matches(command, via)) return RequestFault::None;
    // Silent is used up before nack: with one of each, the first matching request gets no answer
    // and the second a refusal.
    if (Take(silent_)) return RequestFault::Silent;
    if (Take(nack_)) return RequestFault::Nack;
    return RequestFault::None;
}

void FaultState::TakeAnswerFaults(uint8_t command, Via via, const Bytes& strayFrame,
                                  AnswerFaults& faults, std::vector<std::string>& names) {
    if (!Matches(command, via)) return;
    // The faults are independent, so one answer can take several at once, each using up its own
    // count.
    if (Take(corrupt_)) {
        faults.corruptCrc = true;
        names.push_back("corrupt-crc");
    }
    if (Take(lie_)) {
        faults.lieBy = config_.lieBy;
        names.push_back("lie-length");
    }
    if (Take(falseSignature_)) {
        // Points into config_ rather than copying, so the faults must be used before the next
        // Reset and while this object lives. The noise pointers below follow the same rule.
        faults.falseSignature = &config_.falseSignatureBytes;
        names.push_back("false-signature");
    }
    if (Take(noise_)) {
        faults.noise = &config_.noiseBytes;
        names.push_back("noise");
    }
    if (Take(split_)) {
        faults.splitPieces = config_.splitPieces;
        faults.splitPauseMs = config_.splitPauseMs;
        names.push_back("split");
    }
    if (Take(twice_)) {
        faults.twice = true;
        faults.twicePauseMs = config_.twicePauseMs;
        names.push_back("twice");
    }
    if (Take(delay_)) {
        faults.delayMs = config_.delayMs;
        names.push_back("delay");
    }
    if (Take(noiseStream_)) {
        faults.noiseStream = &config_.noiseBytes;
        faults.noiseStreamMs = config_.noiseStreamMs;
        names.push_back("noise-stream");
    }
    if (Take(stray_)) {
        faults.strayFrame = strayFrame;
        faults.strayPauseMs = config_.strayPauseMs;
        names.push_back("stray");
    }
}

FaultState::ChunkFault FaultState::TakeChunkFault(uint16_t curNum) {
    // Counted before the comparison, so the first chunk is number 1. badDfile refuses one arrival
    // by its position, whereas badChunk refuses its chunk number each time it is sent; 0 switches
    // either off.
    ++dfileSeen_;
    if (config_.badChunk != 0 && curNum == config_.badChunk) return ChunkFault::BadChunk;
    if (config_.badDfile != 0 && dfileSeen_ == config_.badDfile) return ChunkFault::BadDfile;
    return ChunkFault::None;
}

tooljson::Value FaultState::Remaining() const {
    // The return type is spelled out because the two returns have different types.
    auto count = [](uint32_t n) -> tooljson::Value {
        if (n == kAlways) return "all";
        return n;
    };
    tooljson::Value v = tooljson::Value::Object();
    v.Set("silent", count(silent_));
    v.Set("nack", count(nack_));
    v.Set("corrupt-crc", count(corrupt_));
    v.Set("split", count(split_));
    v.Set("delay", count(delay_));
    v.Set("noise", count(noise_));
    v.Set("stray", count(stray_));
    v.Set("lie-length", count(lie_));
    v.Set("noise-stream", count(noiseStream_));
    v.Set("twice", count(twice_));
    v.Set("false-signature", count(falseSignature_));
    v.Set("dfile-seen", dfileSeen_);
    return v;
}

}  // namespace scalesim
