// The faults of one scale as the run goes on: what is left of each count, and the decision for
// each request and each answer. Not synchronised: the scale calls it under its own lock.
#pragma once

#include <cstdint>

#include "frame_io.h"
#include "json.h"
#include "options.h"

namespace scalesim {

class FaultState {
  public:
    explicit FaultState(const FaultConfig& config = {}) { Reset(config); }

    // Every count starts again from the configuration.
    void Reset(const FaultConfig& config);

    // Whether the request faults count and act on this request.
    bool Matches(uint8_t command, Via via) const;

    // For a matching request: takes one from the silent count, else from the nack count.
    enum class RequestFault { None, Silent, Nack };
    RequestFault TakeRequestFault(uint8_t command, Via via);

    // For the answer to a matching request: takes one from each answer fault that has some
    // left, fills `faults` and names them in `names` (in the order they act).
    // `strayFrame` is the frame that a stray fault sends.
    void TakeAnswerFaults(uint8_t command, Via via, const Bytes& strayFrame, AnswerFaults& faults,
                          std::vector<std::string>& names);

    // CMD_TCP_DFILE: whether this chunk is to be refused (counts every chunk for bad-dfile).
    enum class ChunkFault { None, BadChunk, BadDfile };
    ChunkFault TakeChunkFault(uint16_t curNum);

    const FaultConfig& config() const { return config_; }

    // What is left of each count ("all" for one that never runs out).
    tooljson::Value Remaining() const;

  private:
    static bool Take(uint32_t& left);

    FaultConfig config_;
    uint32_t silent_ = 0, nack_ = 0, corrupt_ = 0, split_ = 0, delay_ = 0, noise_ = 0, stray_ = 0;
    uint32_t lie_ = 0, noiseStream_ = 0, twice_ = 0, falseSignature_ = 0;
    uint32_t dfileSeen_ = 0;
};

}  // namespace scalesim
