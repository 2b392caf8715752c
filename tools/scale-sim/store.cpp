/*
 * Keeps a scale's data in ordered maps and turns it into JSON. PLU files are split into records
 * keyed by PluKey and joined again on reading, while other types are held as whole byte blocks.
 * Chunks gather in a transfer of their own until PutChunk hands back the joined bytes; it does not
 * put them among the held files, so the caller has to.
 */
#include "store.h"

#include "plu_record.h"

namespace scalesim {

// maxRequests_ is the one member left as it is, so the log fills up to the same limit again.
void ScaleStore::Clear() {
    plu_.clear();
    files_.clear();
    transfers_.clear();
    requests_.clear();
    dropped_ = 0;
    counts_.clear();
    connections_ = 0;
}

void ScaleStore::PutPluFile(const Bytes& file) {
    for (auto& record : SplitPluRecords(file)) {
        // The key is taken before the record is moved from. A key already held gets the new record
        // and all other records stay, so a file merges into the table.
        const uint32_t key = PluKey(record);
        plu_[key] = std::move(record);
    }
}

Bytes ScaleStore::PluFile() const {
    Bytes file;
    for (const auto& [key, record] : plu_) file.insert(file.end(), record.begin(), record.end());
    return file;
}

void ScaleStore::PutFile(uint8_t type, Bytes bytes, bool received) {
    files_[type] = HeldFile{std::move(bytes), received};
}

std::optional<Bytes> ScaleStore::File(uint8_t type) const {
    const auto it = files_.find(type);
    if (it == files_.end()) return std::nullopt;
    return it->second.bytes;
}

std::optional<Bytes> ScaleStore::PutChunk(uint8_t type, uint16_t nums, uint16_t curNum,
                                          Bytes chunk) {
    Transfer& t = transfers_[type];
    if (curNum == 1 || t.nums != nums) t = Transfer{nums, {}};
    t.chunks[curNum] = std::move(chunk);
    // Counts distinct chunk numbers, since a repeated one only replaces its bytes. With nums 3 and
    // chunks arriving as 1, 3, 2, the third call gets past this line and the map's order joins
    // them as 1, 2, 3.
    if (t.chunks.size() < nums) return std::nullopt;
    Bytes file;
    for (const auto& [n, bytes] : t.chunks) file.insert(file.end(), bytes.begin(), bytes.end());
    transfers_.erase(type);
    return file;
}

void ScaleStore::Record(tooljson::Value entry) {
    if (requests_.size() < maxRequests_) {
        requests_.push_back(std::move(entry));
    } else {
        ++dropped_;
    }
}

void ScaleStore::AddTo(tooljson::Value& dump) const {
    tooljson::Value plu = tooljson::Value::Array();
    for (const auto& [key, record] : plu_) {
        tooljson::Value r = tooljson::Value::Object();
        r.Set("key", key);
        r.Set("size", record.size());
        r.Set("hex", ToHex(record));
        // Fields appear only when the record decodes; size and hex are there either way.
        if (auto fields = DecodePluFields(record)) r.Set("fields", std::move(*fields));
        plu.Append(std::move(r));
    }
    dump.Set("plu", std::move(plu));

    tooljson::Value files = tooljson::Value::Array();
    for (const auto& [type, file] : files_) {
        tooljson::Value f = tooljson::Value::Object();
        f.Set("type", type);
        f.Set("size", file.bytes.size());
        f.Set("origin", file.received ? "received" : "configured");
        f.Set("hex", ToHex(file.bytes));
        files.Append(std::move(f));
    }
    dump.Set("files", std::move(files));

    tooljson::Value transfers = tooljson::Value::Array();
    for (const auto& [type, t] : transfers_) {
        tooljson::Value v = tooljson::Value::Object();
        v.Set("type", type);
        v.Set("nums", t.nums);
        tooljson::Value chunks = tooljson::Value::Array();
        for (const auto& [n, bytes] : t.chunks) chunks.Append(n);
        v.Set("chunks", std::move(chunks));
        transfers.Append(std::move(v));
    }
    dump.Set("transfers", std::move(transfers));

    tooljson::Value requests = tooljson::Value::Array();
    for (const auto& r : requests_) requests.Append(r);
    dump.Set("requests", std::move(requests));
    dump.Set("requests_dropped", dropped_);
    tooljson::Value counts = tooljson::Value::Object();
    for (const auto& [name, n] : counts_) counts.Set(name, n);
    dump.Set("counts", std::move(counts));
    dump.Set("connections", connections_);
}

}  // namespace scalesim
