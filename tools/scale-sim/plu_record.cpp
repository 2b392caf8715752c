/*
 * Cuts a type-101 file into records by their size fields and decodes a single record into named
 * fields for display. Splitting looks only at the size fields, while decoding walks the three
 * length-prefixed texts and checks each terminator, so a record can be split off and still have no
 * fields. Integers are little-endian, and texts come out as UTF-8.
 */
#include "plu_record.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/unicode.h"

namespace scalesim {
namespace {

constexpr size_t kHeadSize = 6;
constexpr size_t kSizeOffset = 4;
constexpr size_t kFixedPart = 44;  // bytes before the first text's length
// 44 fixed bytes, a length and two terminator bytes for each of the first two texts, a length and
// 0D for the third, and the closing byte: 44 + 3 + 3 + 2 + 1 = 53.
constexpr size_t kMinRecord = 53;  // three empty texts

int32_t ReadLeSigned32(const uint8_t* p) {
    return static_cast<int32_t>(ReadLe32(p));
}

// Texts travel in the 8-bit code page of the sending system: Windows-1251 on the target
// machines.
std::string TextOf(const uint8_t* p, size_t n) {
    return platform::ToUtf8(platform::FromAnsi(std::string(reinterpret_cast<const char*>(p), n)));
}

}  // namespace

std::vector<Bytes> SplitPluRecords(const Bytes& file) {
    std::vector<Bytes> records;
    size_t pos = 0;
    while (pos < file.size()) {
        if (file.size() - pos < kHeadSize) return {file};
        // The size field leaves out the six head bytes: size 47 means a 53-byte record. The length
        // is thus at least 6, so the loop always moves on.
        const size_t length = ReadLe16(file.data() + pos + kSizeOffset) + kHeadSize;
        if (file.size() - pos < length) return {file};
        records.emplace_back(file.begin() + long(pos), file.begin() + long(pos + length));
        pos += length;
    }
    return records;
}

uint32_t PluKey(const Bytes& record) {
    uint8_t key[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < record.size(); ++i) key[i] = record[i];
    return ReadLe32(key);
}

std::optional<tooljson::Value> DecodePluFields(const Bytes& r) {
    const size_t n = r.size();
    if (n < kMinRecord || ReadLe16(r.data() + kSizeOffset) + kHeadSize != n) return std::nullopt;
    const size_t n1 = r[kFixedPart];
    const size_t name = kFixedPart + 1;
    // n1 comes from the record, so the bound is tested before the terminators are read; the third
    // byte counted is the next text's length.
    if (name + n1 + 3 > n || r[name + n1] != 0x0D || r[name + n1 + 1] != 0x00) {
        return std::nullopt;
    }
    const size_t n2 = r[name + n1 + 2];
    const size_t sostav = name + n1 + 3;
    if (sostav + n2 + 3 > n || r[sostav + n2] != 0x0D || r[sostav + n2 + 1] != 0x00) {
        return std::nullopt;
    }
    const size_t n3 = r[sostav + n2 + 2];
    const size_t message = sostav + n2 + 3;
    // The message, its 0D and the length byte end the record.
    if (message + n3 + 2 != n || r[message + n3] != 0x0D) return std::nullopt;
    // The closing byte is the low byte of the length without itself: 52 for 53 bytes, 43 for 300.
    if (r[n - 1] != static_cast<uint8_t>((n - 1) & 0xFF)) return std::nullopt;

    tooljson::Value f = tooljson::Value::Object();
    f.Set("key", PluKey(r));
    f.Set("size", ReadLe16(r.data() + 4));
    f.Set("etikettype", r[8]);
    f.Set("barcoetipe", r[9]);
    f.Set("prefix", r[10]);
    f.Set("price", ReadLeSigned32(r.data() + 11));
    f.Set("tare", ReadLeSigned32(r.data() + 15));
    f.Set("code", ReadLeSigned32(r.data() + 19));
    char date[32];
    std::snprintf(date, sizeof date, "%02u-%02u-%02u %02u:%02u:%02u", unsigned(r[23]),
                  unsigned(r[24]), unsigned(r[25]), unsigned(r[26]), unsigned(r[27]),
                  unsigned(r[28]));
    f.Set("datereal", date);
    f.Set("dategoden", ReadLeSigned32(r.data() + 29));
    f.Set("sertificat", TextOf(r.data() + 35, 4));
    f.Set("group", ReadLe16(r.data() + 39));
    f.Set("name", TextOf(r.data() + name, n1));
    f.Set("sostav", TextOf(r.data() + sostav, n2));
    f.Set("message", TextOf(r.data() + message, n3));
    return f;
}

}  // namespace scalesim
