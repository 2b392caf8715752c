// What one scale holds and what it was sent: the PLU table, the files by type, the transfers
// still incomplete and the log of requests; and their JSON form for the dumps.
// Not synchronised: the scale uses it under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "json.h"

namespace scalesim {

class ScaleStore {
  public:
    explicit ScaleStore(uint32_t maxRequests) : maxRequests_(maxRequests) {}

    // Forgets everything: records, files, transfers, requests, counts.
    void Clear();

    // The PLU table: records by key, in key order.
    void PutPluFile(const Bytes& file);
    void ClearPlu() { plu_.clear(); }
    // The records one after another in key order: the table as a type-101 file.
    Bytes PluFile() const;
    size_t PluCount() const { return plu_.size(); }

    // Whole files by type (other than 101). `received`: it came by CMD_TCP_DFILE, not from
    // the configuration.
    void PutFile(uint8_t type, Bytes bytes, bool received);
    // The file's bytes, or nullopt when none of that type is held.
    std::optional<Bytes> File(uint8_t type) const;

    // One chunk of a file being received. Chunk 1, or a Nums other than the transfer's, starts
    // the transfer again. Returns the whole file once every chunk from 1 to Nums is there (the
    // transfer then ends).
    std::optional<Bytes> PutChunk(uint8_t type, uint16_t nums, uint16_t curNum, Bytes chunk);

    // The log of requests, kept up to the limit; later ones are only counted.
    void Record(tooljson::Value entry);
    void Count(const std::string& commandName) { ++counts_[commandName]; }
    void CountConnection() { ++connections_; }

    // Adds "plu", "files", "transfers", "requests", "requests_dropped", "counts" and
    // "connections" to a scale's dump object.
    void AddTo(tooljson::Value& dump) const;

  private:
    struct HeldFile {
        Bytes bytes;
        bool received = false;
    };
    struct Transfer {
        uint16_t nums = 0;
        std::map<uint16_t, Bytes> chunks;
    };

    uint32_t maxRequests_;
    std::map<uint32_t, Bytes> plu_;
    std::map<uint8_t, HeldFile> files_;
    std::map<uint8_t, Transfer> transfers_;
    std::vector<tooljson::Value> requests_;
    uint64_t dropped_ = 0;
    std::map<std::string, uint64_t> counts_;
    uint64_t connections_ = 0;
};

}  // namespace scalesim
