// upload: the goods table of a file packed into PLU records exactly as the add-in packs them
// (the same code, with the same settings) and sent record by record, with progress and a
// summary of what was sent and what was refused, and why.
#include <optional>
#include <vector>

#include "commands.h"
#include "connection.h"
#include "device.h"
#include "errors.h"
#include "goods_file.h"
#include "goods_table.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "plu_record.h"
#include "progress.h"
#include "upload_settings.h"
#include "v8napi/failure.h"

namespace tavrixscale {
namespace {

// An entry that did not reach the scale or was not accepted by it. `line` is the entry's place in
// the file, and `plu` is empty when no number could be had.
struct Refusal {
    size_t line;
    std::optional<int32_t> plu;
    std::string reason;
};

// Used when packing failed and there may be no finished product to ask: the number is taken from
// the raw record. Without a PLU attribute the result is empty.
std::optional<int32_t> PluOf(const platform::XmlElement& record) {
    const std::u16string* plu = record.Attribute(u"PLU");
    if (!plu) return std::nullopt;
    return goods::IntegerValue(*plu);
}

}  // namespace

Outcome RunUpload(Context& c) {
    const Arguments& a = c.arguments;
    size_t package = 10;
    if (const auto p = a.Value("package")) {
        const auto n = ParseNumber(*p, 1, 1000000);
        if (!n) throw UsageError("--package needs a number of records from 1");
        package = static_cast<size_t>(*n);
    }
    const bool keepGoing = a.Has("keep-going");
    const std::string path = a.operands.back();
    const UploadSettings settings =
        a.Value("settings") ? ReadUploadSettings(*a.Value("settings")) : UploadSettings{};
    // Settings and goods are read before the connection is made, so a bad file ends the command
    // without touching the scale.
    const GoodsFile file = ReadGoodsFile(path);
    if (file.entries.empty()) throw Failure(path + ": no goods in it");
    const bool csv = file.format == GoodsFile::Format::Csv;
    const char* place = csv ? "line " : "record ";

    const Target target = ParseTarget(a);
    Device device(c.zel, c.window, DeviceConnection(target));
    const int32_t connected = device.Connect();
    if (connected != ZEL_SUCCESS) Fail("connect to " + target.description, connected);

    const uint32_t start = platform::TickCount();
    size_t sent = 0;
    std::vector<Refusal> refused;
    // Stays empty when the loop reaches the end of the file; a value means that a refusal stopped
    // it.
    std::optional<size_t> stoppedAt;
    {
        Progress progress(c.progress, c.progressOnTerminal, "upload", "records");
        size_t number = 0;  // of the record, from 1, as the add-in counts them
        for (size_t i = 0; i < file.entries.size(); ++i) {
            const GoodsEntry& entry = file.entries[i];
            std::optional<Refusal> refusal;
            // An entry the reader could not make sense of. It takes no number, so with a bad
            // second entry the third is packed as record 2, while messages still name its own
            // line.
            if (!entry.error.empty()) {
                refusal = Refusal{entry.line, std::nullopt, entry.error};
            } else {
                ++number;
                try {
                    const TProduct product =
                        goods::ProductFromRecord(entry.record, number, settings.product);
                    std::vector<uint8_t> bytes = PackPLURecord(product, settings.pluArticleSelect);
                    // The low byte of the length before this byte is added: a record of 300 bytes
                    // gets 300 & 0xFF = 44. It must be appended before CheckPLURecord looks at the
                    // bytes.
                    bytes.push_back(static_cast<uint8_t>(bytes.size() & 0xFFu));
                    CheckPLURecord(bytes, product.size);
                    // The length comes from the product's size plus the head, not from
                    // `bytes.size()`, which also counts the byte just appended.
                    const int32_t result = device.SendPLU(
                        bytes.data(), product.size + static_cast<int32_t>(plu::kHeadLength));
                    if (result != 0) {
                        refusal = Refusal{entry.line, product.plu, ResultText(result)};
                    } else {
                        ++sent;
                    }
                } catch (const TV8Failure& failure) {
                    // A record that fails in packing or checking becomes a refusal like one the
                    // scale rejects, so --keep-going covers both. Other kinds of exception end the
                    // command.
                    refusal = Refusal{entry.line, PluOf(entry.record),
                                      platform::ToUtf8(failure.message())};
                }
            }
            if (refusal) {
                refused.push_back(*refusal);
                if (!keepGoing) {
                    stoppedAt = entry.line;
                    // Leaves before the progress update, so the entry that stopped the upload is
                    // not reported as handled.
                    break;
                }
            }
            // With 25 entries and a package of 10 this reports at 10, 20 and 25. It counts entries
            // handled, refused ones included, so it can run ahead of `sent`.
            if ((i + 1) % package == 0 || i + 1 == file.entries.size()) {
                progress.Update(i + 1, file.entries.size());
            }
        }
    }
    const uint32_t ms = ElapsedMs(start);

    Outcome o;
    tooljson::Value reasons = tooljson::Value::Array();
    for (const Refusal& r : refused) {
        tooljson::Value v = tooljson::Value::Object();
        // The key follows the format, "line" for CSV and "record" for XML, and so does the stop
        // key below; a reader of the JSON has to look at "format" first.
        v.Set(csv ? "line" : "record", r.line);
        v.Set("plu", r.plu ? tooljson::Value(*r.plu) : tooljson::Value());
        v.Set("reason", r.reason);
        reasons.Append(std::move(v));
    }
    o.json.Set("file", path);
    o.json.Set("format", csv ? "csv" : "xml");
    o.json.Set("encoding", file.encoding);
    o.json.Set("records", file.entries.size());
    o.json.Set("sent", sent);
    o.json.Set("refused", std::move(reasons));
    o.json.Set(csv ? "stopped_at_line" : "stopped_at_record",
               stoppedAt ? tooljson::Value(*stoppedAt) : tooljson::Value());
    o.json.Set("ms", ms);

    char rate[32];
    // 50 records in 2000 ms give 25.0. An elapsed time of 0 ms gives 0.0 instead of a division by
    // zero.
    std::snprintf(rate, sizeof rate, "%.1f", ms ? sent * 1000.0 / ms : 0.0);
    o.text = "sent " + std::to_string(sent) + " of " + std::to_string(file.entries.size()) +
             " records (" + (csv ? "CSV, " : "XML, ") + file.encoding + ") in " +
             std::to_string(ms) + " ms, " + rate + " records/s\n";
    for (const Refusal& r : refused) {
        o.text += "refused: " + std::string(place) + std::to_string(r.line) +
                  (r.plu ? " (PLU " + std::to_string(*r.plu) + ")" : std::string()) + ": " +
                  r.reason + "\n";
    }
    if (stoppedAt) {
        o.text += "stopped at " + std::string(place) + std::to_string(*stoppedAt) +
                  "; nothing after it was sent (--keep-going goes on past refusals)\n";
    }
    // One refusal is enough to fail the outcome, even if --keep-going sent the rest. `code` stays
    // empty, as the reasons may differ from record to record.
    if (!refused.empty()) {
        o.ok = false;
        const Refusal& first = refused.front();
        o.error = std::to_string(refused.size()) + " refused, the first at " + place +
                  std::to_string(first.line) + ": " + first.reason;
    }
    return o;
}

}  // namespace tavrixscale
