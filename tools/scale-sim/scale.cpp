/*
 * Plays one scale: takes a decoded request, applies the configured faults, works out the answer
 * and returns it as pieces for the caller to send. Handle drives this, with Process choosing the
 * answer by command and the chunk methods moving files in and out of the store; each request also
 * leaves an entry in the record. Configuration, working mask and parameters, fault state and store
 * are shared between threads, so the public methods lock the mutex and the private helpers rely on
 * their caller holding it.
 */
#include "scale.h"

#include "platform/sockets.h"
#include "plu_record.h"
#include "sim_commands.h"

namespace scalesim {
namespace {

constexpr size_t kChunkHeaderSize = 7;
constexpr size_t kRequestSize = 5;  // FileType, Nums, CurNum
constexpr size_t kParamsSize = 20;

// The first five bytes, filled up with zeros when fewer came: 65 02 00 becomes 65 02 00 00 00.
// Refusals can therefore echo a request of any length.
Bytes First5(const Bytes& data) {
    Bytes b(data.begin(), data.begin() + long(std::min<size_t>(data.size(), kRequestSize)));
    b.resize(kRequestSize, 0);
    return b;
}

tooljson::Value FileHeader(uint8_t type, uint16_t nums, uint16_t cur) {
    tooljson::Value h = tooljson::Value::Object();
    h.Set("type", type);
    h.Set("nums", nums);
    h.Set("cur", cur);
    return h;
}

}  // namespace

Scale::Scale(size_t number, ScaleConfig config, uint32_t maxRequests)
    : number_(number), config_(std::move(config)), store_(maxRequests) {
    LoadConfigured();
}

// Sets the working state from config_. It takes no lock: the constructor runs before the object is
// shared, and Clear already holds the mutex.
void Scale::LoadConfigured() {
    mask_ = config_.mask;
    params_ = config_.params;
    params_.resize(kParamsSize, 0);
    for (const auto& [type, bytes] : config_.files) {
        if (type == kPluFileType) {
            // Emptied first, so that the table holds the configured records and none left from
            // before. ReceiveChunk adds a received PLU file without this step.
            store_.ClearPlu();
            store_.PutPluFile(bytes);
        } else {
            store_.PutFile(type, bytes, false);
        }
    }
    faults_.Reset(config_.faults);
}

// Returns a copy, so the caller can read it without the lock while Set changes the original.
ScaleConfig Scale::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void Scale::SetEndpoints(std::optional<uint16_t> tcp, std::optional<uint16_t> udp,
                         std::optional<std::string> serial) {
    std::lock_guard lock(mutex_);
    tcpPort_ = tcp;
    udpPort_ = udp;
    serialPath_ = std::move(serial);
}

void Scale::NoteConnection() {
    std::lock_guard lock(mutex_);
    store_.CountConnection();
}

bool Scale::AnswersTo(uint32_t address) const {
    std::lock_guard lock(mutex_);
    if (config_.answerAny) return true;
    return (platform::net::NetToHost32(address) >> 24) == 127;
}

// Both values are read under one lock, so a Set in between cannot pair an old count with a new way
// of closing.
std::pair<uint32_t, bool> Scale::CloseAfter() const {
    std::lock_guard lock(mutex_);
    return {config_.faults.closeAfter, config_.faults.closeReset};
}

uint32_t Scale::CloseMidFrame() const {
    std::lock_guard lock(mutex_);
    return config_.faults.closeMidFrame;
}

// Goes back to config_ as Set last left it, not to what the command line said. The store is
// emptied before LoadConfigured fills it again, and the next request gets seq 1.
void Scale::Clear() {
    std::lock_guard lock(mutex_);
    store_.Clear();
    seq_ = 0;
    LoadConfigured();
}

// All or nothing: the options are applied to a copy, and the first error returns before config_ or
// any working state has changed.
std::string Scale::Set(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& options) {
    std::lock_guard lock(mutex_);
    ScaleConfig changed = config_;
    bool mask = false, params = false, files = false;
    for (const auto& [name, value] : options) {
        // The services were opened at start from these.
        for (const char* fixed : {"address", "tcp", "udp", "serial", "serial-link"}) {
            if (name == fixed) return "--" + name + " cannot change while the scale runs";
        }
        const std::string error = ApplyScaleOption(
            changed, name, value ? std::optional<std::string_view>(*value) : std::nullopt);
        if (!error.empty()) return error;
        // Notes which working values were named, since requests change those too. With a
        // configured mask of 3 and bit 0 reset, mask_ is 2: setting "nack" leaves it at 2, setting
        // "mask" to 3 brings the bit back.
        mask |= name == "mask";
        params |= name == "params";
        files |= name == "file";
    }
    config_ = std::move(changed);
    if (config_.identity.empty()) config_.identity = DefaultIdentity(number_);
    if (mask) mask_ = config_.mask;
    if (params) params_ = config_.params;
    if (files) {
        // One "file" option loads every configured file again, not just the one named, so received
        // files of those types are replaced.
        for (const auto& [type, bytes] : config_.files) {
            if (type == kPluFileType) {
                store_.ClearPlu();
                store_.PutPluFile(bytes);
            } else {
                store_.PutFile(type, bytes, false);
            }
        }
    }
    // Done after every successful set, even one that names no fault option.
    faults_.Reset(config_.faults);
    return {};
}

std::optional<Scale::Answer> Scale::Refuse(Via via) const {
    // Over UDP a scale keeps quiet about what it does not take; on a line it asks again.
    if (via == Via::Udp) return std::nullopt;
    return Answer{CMD_TCP_NACK, {}};
}

// Built from the present mask and identity. Handle calls it after Process, so a stray status frame
// already shows a reset made by the same request.
Bytes Scale::StrayFrame() const {
    const uint8_t code = config_.faults.strayCode;
    Bytes data;
    if (code == CMD_TCP_FILE_STATUS || code == CMD_TCP_ACK_RESET_FILES) {
        AppendLe32(data, mask_);
    } else if (code == CMD_UDP_RES_ID) {
        data = config_.identity;
    } else {
        data.assign(kRequestSize, 0);
    }
    return MakeFrame(code, data);
}

// Plans the answer but does not send it, so the lock is free again before any pause between
// pieces. An empty result means that nothing is to be sent; the request is recorded either way.
std::vector<Piece> Scale::Handle(const Request& request) {
    std::lock_guard lock(mutex_);
    const Unit& u = request.unit;
    tooljson::Value entry = tooljson::Value::Object();
    entry.Set("seq", ++seq_);
    entry.Set("via", ViaName(request.via));
    entry.Set("from", request.from);
    entry.Set("kind", UnitKindName(u.kind));
    std::vector<std::string> faults;
    std::optional<Answer> answer;

    if (u.kind == UnitKind::Frame) {
        const std::string name = CommandName(u.command);
        entry.Set("command", u.command);
        entry.Set("name", name);
        entry.Set("data", ToHex(u.data));
        store_.Count(name);
        switch (faults_.TakeRequestFault(u.command, request.via)) {
            // Neither this fault nor the nack runs Process, so the request changes no mask,
            // parameter or file, and a repeat of it finds the scale as it was.
            case FaultState::RequestFault::Silent:
                faults.push_back("silent");
                break;
            case FaultState::RequestFault::Nack:
                faults.push_back("nack");
                answer = Answer{CMD_TCP_NACK, {}};
                break;
            case FaultState::RequestFault::None:
                answer = Process(request, entry, faults);
                break;
        }
    } else {
        entry.Set("raw", ToHex(u.raw));
        // Other kinds that are not frames get no answer and are just recorded.
        if (u.kind == UnitKind::BadCrc) {
            store_.Count("bad-crc");
            answer = Refuse(request.via);
        }
    }

    std::vector<Piece> pieces;
    if (answer) {
        AnswerFaults changes;
        // The refusal of a frame with a bad CRC goes out with default changes and uses up no
        // answer fault.
        if (u.kind == UnitKind::Frame) {
            faults_.TakeAnswerFaults(u.command, request.via, StrayFrame(), changes, faults);
        }
        // Records the answer as it was before the planned faults change its bytes.
        entry.Set("answer", CommandName(answer->command));
        entry.Set("answer_data", ToHex(answer->data));
        pieces = PlanAnswer(MakeFrame(answer->command, answer->data), changes);
    } else {
        entry.Set("answer", nullptr);
    }
    // The caller decides on these two; here they are just added to the entry's fault names.
    if (request.closesConnection) faults.push_back("close-after");
    if (request.cutsAnswer) faults.push_back("close-mid-frame");
    tooljson::Value names = tooljson::Value::Array();
    for (auto& f : faults) names.Append(std::move(f));
    entry.Set("faults", std::move(names));
    store_.Record(std::move(entry));
    return pieces;
}

std::optional<Scale::Answer> Scale::Process(const Request& request, tooljson::Value& entry,
                                            std::vector<std::string>& faults) {
    const Bytes& data = request.unit.data;
    switch (request.unit.command) {
        case CMD_UDP_POLL:
            return Answer{CMD_UDP_RES_ID, config_.identity};
        case CMD_WIS_GET_PARAMS:
            return Answer{CMD_WIS_DATA, params_};
        case CMD_WIS_GET_WORD:
            // High byte first, unlike the little-endian mask below: 0x1234 goes out as 12 34.
            return Answer{CMD_WIS_DATA,
                          {static_cast<uint8_t>(config_.word >> 8),
                           static_cast<uint8_t>(config_.word & 0xFF)}};
        case CMD_WIS_SET_CONFIG:
            if (data.size() < kParamsSize) {
                entry.Set("note", "fewer than 20 parameter bytes");
                return Refuse(request.via);
            }
            // Bytes after the twentieth are ignored.
            params_.assign(data.begin(), data.begin() + kParamsSize);
            return Answer{CMD_WIS_RETCODE_OK, {}};
        case CMD_TCP_GET_STATUS: {
            Answer a{CMD_TCP_FILE_STATUS, {}};
            AppendLe32(a.data, mask_);
            return a;
        }
        case CMD_TCP_RESET_FILES: {
            uint8_t bytes[4] = {0, 0, 0, 0};
            // Missing mask bytes count as zero and so reset nothing. With mask_ 7 and the single
            // data byte 05, mask_ becomes 2, the PLU table is emptied and the answer is 02 00 00
            // 00.
            for (size_t i = 0; i < 4 && i < data.size(); ++i) bytes[i] = data[i];
            const uint32_t reset = ReadLe32(bytes);
            tooljson::Value h = tooljson::Value::Object();
            h.Set("mask", reset);
            entry.Set("header", std::move(h));
            mask_ &= ~reset;
            // Bit 0 is table 1, the goods: the PLU table.
            if (reset & 1u) store_.ClearPlu();
            Answer a{CMD_TCP_ACK_RESET_FILES, {}};
            // A configured resetAnswer replaces the reported value only; mask_ has changed all the
            // same.
            AppendLe32(a.data, config_.resetAnswer.value_or(mask_));
            return a;
        }
        case CMD_TCP_DFILE:
            return ReceiveChunk(data, entry, faults);
        case CMD_TCP_REQ_UFILES:
            return SendChunk(data, entry);
        default:
            entry.Set("note", "unknown command");
            return Refuse(request.via);
    }
}

// Takes one chunk of a file: type (1 byte), Nums, CurNum and length (2 each, little-endian), then
// the file bytes. Every refusal returns before PutChunk, so a refused chunk leaves the store as it
// was.
Scale::Answer Scale::ReceiveChunk(const Bytes& data, tooljson::Value& entry,
                                  std::vector<std::string>& faults) {
    Answer refused{CMD_TCP_BAD_DFILE, First5(data)};
    if (data.size() < kChunkHeaderSize) {
        entry.Set("note", "no whole chunk header");
        return refused;
    }
    const uint8_t type = data[0];
    const uint16_t nums = ReadLe16(data.data() + 1);
    const uint16_t cur = ReadLe16(data.data() + 3);
    const uint16_t length = ReadLe16(data.data() + 5);
    tooljson::Value header = FileHeader(type, nums, cur);
    header.Set("len", length);
    entry.Set("header", std::move(header));
    // The size check above keeps this subtraction from wrapping; 10 data bytes must announce a
    // length of 3.
    if (length != data.size() - kChunkHeaderSize) {
        entry.Set("note", "DataLen differs from the bytes that came");
        return refused;
    }
    if (nums == 0 || cur == 0 || cur > nums) {
        entry.Set("note", "CurNum outside 1..Nums");
        return refused;
    }
    switch (faults_.TakeChunkFault(cur)) {
        case FaultState::ChunkFault::BadChunk:
            faults.push_back("bad-chunk");
            return refused;
        case FaultState::ChunkFault::BadDfile:
            faults.push_back("bad-dfile");
            return refused;
        case FaultState::ChunkFault::None:
            break;
    }
    auto file =
        store_.PutChunk(type, nums, cur, Bytes(data.begin() + kChunkHeaderSize, data.end()));
    // PutChunk hands back a file when it has one to deliver; until then the chunk is simply
    // acknowledged.
    if (file) {
        if (type == kPluFileType) {
            store_.PutPluFile(*file);
        } else {
            store_.PutFile(type, std::move(*file), true);
        }
    }
    return Answer{CMD_TCP_ACK_DFILE, First5(data)};
}

// Answers one chunk of a held file. CurNum, counted from 1, selects the chunk; the Nums in the
// request is logged and echoed in refusals, but the answer carries the count worked out here.
Scale::Answer Scale::SendChunk(const Bytes& data, tooljson::Value& entry) {
    const Bytes request = First5(data);
    const uint8_t type = request[0];
    const uint16_t cur = ReadLe16(request.data() + 3);
    entry.Set("header", FileHeader(type, ReadLe16(request.data() + 1), cur));
    const Answer refused{CMD_TCP_ERR_UFILE, request};
    if (data.size() < kRequestSize) {
        entry.Set("note", "fewer than 5 request bytes");
        return refused;
    }
    const std::optional<Bytes> file =
        type == kPluFileType ? std::optional<Bytes>(store_.PluFile()) : store_.File(type);
    if (!file || file->empty()) {
        entry.Set("note", "no such file");
        return refused;
    }
    const size_t chunk = config_.chunkSize;
    // Rounds up, and needs a chunk size other than 0: 2500 bytes in chunks of 1024 make 3.
    const size_t nums = (file->size() + chunk - 1) / chunk;
    if (nums > 0xFFFF) {
        entry.Set("note", "more chunks than Nums can count");
        return refused;
    }
    if (cur == 0 || cur > nums) {
        entry.Set("note", "no such chunk");
        return refused;
    }
    // cur is at least 1 here, so this cannot wrap. For chunk 3 of those 2500 bytes, begin is 2048
    // and take is 452.
    const size_t begin = (cur - 1) * chunk;
    const size_t take = std::min(chunk, file->size() - begin);
    Answer a{CMD_TCP_UFILE, {type}};
    AppendLe16(a.data, static_cast<uint16_t>(nums));
    AppendLe16(a.data, cur);
    AppendLe16(a.data, static_cast<uint16_t>(take));
    a.data.insert(a.data.end(), file->begin() + long(begin), file->begin() + long(begin + take));
    return a;
}

// Mask and parameters are the working values, which requests may have changed; identity and word
// come straight from the configuration. One lock covers it all, so the dump never shows a
// half-handled request.
tooljson::Value Scale::Dump() const {
    std::lock_guard lock(mutex_);
    tooljson::Value d = tooljson::Value::Object();
    d.Set("scale", number_);
    d.Set("name", config_.name);
    d.Set("tcp", tcpPort_ ? tooljson::Value(*tcpPort_) : tooljson::Value());
    d.Set("udp", udpPort_ ? tooljson::Value(*udpPort_) : tooljson::Value());
    d.Set("serial", serialPath_ ? tooljson::Value(*serialPath_) : tooljson::Value());
    d.Set("mask", mask_);
    d.Set("identity", ToHex(config_.identity));
    d.Set("params", ToHex(params_));
    d.Set("word", config_.word);
    d.Set("faults_left", faults_.Remaining());
    store_.AddTo(d);
    return d;
}

}  // namespace scalesim
