// One simulated scale: its configuration, what it holds, its faults, and the answer it gives
// to each request, whichever way the request came. The services (TCP, UDP, serial) hand it
// what they received and send what it returns.
//
// Thread-safety: every public member may be called from any thread; one lock guards the state.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "frame_io.h"
#include "json.h"
#include "options.h"
#include "store.h"

namespace scalesim {

// A received unit with where it came from.
struct Request {
    Via via = Via::Tcp;
    std::string from;  // "address:port", or the terminal's path
    Unit unit;
    // The connection closes after this one is answered (the close-after fault).
    bool closesConnection = false;
    // The connection closes in the middle of this one's answer (the close-mid-frame fault).
    bool cutsAnswer = false;
};

class Scale {
  public:
    Scale(size_t number, ScaleConfig config, uint32_t maxRequests);

    size_t number() const { return number_; }
    ScaleConfig config() const;

    // Where the services listen, for the dumps.
    void SetEndpoints(std::optional<uint16_t> tcp, std::optional<uint16_t> udp,
                      std::optional<std::string> serial);

    // The writes that answer the request: none when it gets no answer.
    std::vector<Piece> Handle(const Request& request);

    void NoteConnection();

    // Whether answers may go to this sender (an IPv4 address in network byte order).
    bool AnswersTo(uint32_t address) const;

    // The TCP close-after fault: frames per connection (0: never) and whether with a reset.
    std::pair<uint32_t, bool> CloseAfter() const;
    // The TCP close-mid-frame fault: the frame of each connection whose answer is cut (0: none).
    uint32_t CloseMidFrame() const;

    // The scale's dump object.
    tooljson::Value Dump() const;

    // Back to the configured state: received data forgotten, fault counts from the start.
    void Clear();

    // Scale options by name, as ApplyScaleOption takes them; all or nothing. The fault counts
    // start again; the mask, parameters and files named are taken over as configured.
    std::string Set(const std::vector<std::pair<std::string, std::optional<std::string>>>& options);

  private:
    struct Answer {
        uint8_t command = 0;
        Bytes data;
    };

    void LoadConfigured();
    // The answer to a well-formed request, and its state changes; nullopt for none.
    std::optional<Answer> Process(const Request& request, tooljson::Value& entry,
                                  std::vector<std::string>& faults);
    std::optional<Answer> Refuse(Via via) const;
    Answer ReceiveChunk(const Bytes& data, tooljson::Value& entry,
                        std::vector<std::string>& faults);
    Answer SendChunk(const Bytes& data, tooljson::Value& entry);
    Bytes StrayFrame() const;

    mutable std::mutex mutex_;
    const size_t number_;
    ScaleConfig config_;
    std::optional<uint16_t> tcpPort_, udpPort_;
    std::optional<std::string> serialPath_;
    uint32_t mask_ = 0;
    Bytes params_;
    ScaleStore store_;
    FaultState faults_;
    uint64_t seq_ = 0;
};

}  // namespace scalesim
