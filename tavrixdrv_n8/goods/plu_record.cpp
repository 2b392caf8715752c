#include "plu_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.h"
#include "v8napi/failure.h"

namespace {

// The fixed part of the record, field by field; bytes only, so there is no padding and the
// order of bytes inside a number is the one the packing writes (little-endian).
struct PLUFixedPart {
    uint8_t key[4];
    uint8_t size[2];
    uint8_t zero1[2];
    uint8_t etikettype;
    uint8_t barcoetipe;
    uint8_t prefix;
    uint8_t price[4];
    uint8_t tare[4];
    uint8_t code[4];
    uint8_t date[6];  // year % 100, month, day, hour, minute, second
    uint8_t dategoden[6];
    uint8_t sertificat[4];
    uint8_t group[2];
    uint8_t zero2[3];
};
static_assert(sizeof(PLUFixedPart) == plu::kFixedLength);
static_assert(offsetof(PLUFixedPart, key) == plu::kKeyOffset);
static_assert(offsetof(PLUFixedPart, size) == plu::kSizeOffset);
static_assert(offsetof(PLUFixedPart, etikettype) == plu::kEtiketOffset);
static_assert(offsetof(PLUFixedPart, price) == plu::kPriceOffset);
static_assert(offsetof(PLUFixedPart, tare) == 15);
static_assert(offsetof(PLUFixedPart, code) == plu::kCodeOffset);
static_assert(offsetof(PLUFixedPart, date) == plu::kDateOffset);
static_assert(offsetof(PLUFixedPart, dategoden) == plu::kShelfLifeOffset);
static_assert(offsetof(PLUFixedPart, sertificat) == plu::kCertificateOffset);
static_assert(offsetof(PLUFixedPart, group) == plu::kGroupOffset);

template <size_t N>
void PutLittleEndian(uint8_t (&field)[N], int64_t value) {
    auto bits = static_cast<uint64_t>(value);
    for (size_t i = 0; i < N; ++i) {
        field[i] = static_cast<uint8_t>(bits & 0xFFu);
        bits >>= 8;
    }
}

uint8_t LowByte(int32_t value) {
    return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

struct CivilDate {
    int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// The proleptic Gregorian date of a day counted from 1 January 1970, by whole 400-year eras
// (146097 days each) beginning on 1 March, so that the leap day ends a year.
CivilDate FromDaysSince1970(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
    const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month =
        static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The six date bytes; all zero for a moment before 1900 or not a date at all.
void PutDate(uint8_t (&field)[6], double datereal) {
    std::memset(field, 0, sizeof field);
    constexpr double kMsPerDay = 86'400'000.0;
    // 1 January 1900 is day 2; 31 December 9999 is the last day a date can name.
    constexpr double kFirstDay = 2.0;
    constexpr double kEndDay = 2'958'466.0;
    if (!(datereal >= kFirstDay && datereal < kEndDay)) return;
    const auto ms = static_cast<int64_t>(std::llround(datereal * kMsPerDay));
    const int64_t dayNumber = ms / 86'400'000;
    int64_t msOfDay = ms % 86'400'000;
    // Day 0 is 30 December 1899, 25569 days before 1 January 1970.
    const CivilDate date = FromDaysSince1970(dayNumber - 25569);
    if (date.year > 9999) return;
    const auto secondsOfDay = static_cast<int>(msOfDay / 1000);
    field[0] = static_cast<uint8_t>(date.year % 100);
    field[1] = static_cast<uint8_t>(date.month);
    field[2] = static_cast<uint8_t>(date.day);
    field[3] = static_cast<uint8_t>(secondsOfDay / 3600);
    field[4] = static_cast<uint8_t>(secondsOfDay / 60 % 60);
    field[5] = static_cast<uint8_t>(secondsOfDay % 60);
}

}  // namespace

namespace plu {

size_t CharacterCount(std::u16string_view text) {
    // Most texts hold no surrogate at all: looked for eight or four units at a time.
    size_t plain = 0;
#if defined(__SSE2__)
    const __m128i high5 = _mm_set1_epi16(static_cast<int16_t>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<int16_t>(0xD800));
    for (; plain + 8 <= text.size(); plain += 8) {
        const __m128i units =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + plain));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high5), surrogate)) != 0) break;
    }
#endif
    for (uint64_t four = 0; plain + 4 <= text.size(); plain += 4) {
        std::memcpy(&four, text.data() + plain, sizeof four);
        const uint64_t surrogates = (four & 0xF800F800F800F800u) ^ 0xD800D800D800D800u;
        if (((surrogates - 0x0001000100010001u) & ~surrogates & 0x8000800080008000u) != 0) break;
    }
    while (plain < text.size() && (text[plain] & 0xF800) != 0xD800) ++plain;
    if (plain == text.size()) return text.size();
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i, ++count) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    }
    return count;
}

void AssignAnsiBytes(std::string& bytes, std::u16string_view text) {
    platform::AssignAnsi(bytes, text);
    if (bytes.size() == CharacterCount(text)) return;
    // A code page that writes some characters with two bytes: one at a time, so each stays one.
    bytes.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        size_t units = 1;
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            units = 2;
        }
        const std::string one = platform::ToAnsi(text.substr(i, units));
        bytes += one.size() == 1 ? one[0] : '?';
        i += units - 1;
    }
}

}  // namespace plu

std::vector<uint8_t> PackPLURecord(const TProduct& product, int32_t PLUArticleSelect) {
    PLURecordPacker packer;
    return std::move(packer.Pack(product, PLUArticleSelect));
}

void PLURecordPacker::AppendText(std::u16string_view text, bool withZero) {
    plu::AssignAnsiBytes(bytes_, text);
    const size_t length = std::min<size_t>(bytes_.size(), plu::kMaxTextLength);
    record_.push_back(static_cast<uint8_t>(length));
    record_.insert(record_.end(), bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(length));
    record_.push_back(0x0D);
    if (withZero) record_.push_back(0x00);
}

std::vector<uint8_t>& PLURecordPacker::Pack(const TProduct& product, int32_t PLUArticleSelect) {
    PLUFixedPart fixed{};
    PutLittleEndian(fixed.key, PLUArticleSelect == plu::kKeyByCode ? product.code : product.plu);
    PutLittleEndian(fixed.size, product.size);
    fixed.etikettype = LowByte(product.etikettype);
    fixed.barcoetipe = LowByte(product.barcoetipe);
    fixed.prefix = LowByte(product.prefix);
    PutLittleEndian(fixed.price, product.price);
    PutLittleEndian(fixed.tare, product.tare);
    PutLittleEndian(fixed.code, product.code);
    PutDate(fixed.date, product.datereal);
    // Four bytes of the value and two of its sign.
    PutLittleEndian(fixed.dategoden, product.dategoden);
    plu::AssignAnsiBytes(bytes_, product.sertificat);
    bytes_.resize(sizeof fixed.sertificat, ' ');
    std::memcpy(fixed.sertificat, bytes_.data(), sizeof fixed.sertificat);
    PutLittleEndian(fixed.group, product.group);

    // Room for the texts and the byte the upload appends: made once.
    record_.reserve(plu::kOverhead + 3 * plu::kMaxTextLength + 1);
    record_.resize(plu::kFixedLength);
    std::memcpy(record_.data(), &fixed, sizeof fixed);
    AppendText(product.name, true);
    AppendText(product.sostav, true);
    AppendText(product.message, false);
    return record_;
}

void CheckPLURecord(const std::vector<uint8_t>& record, int32_t size) {
    if (record.size() < plu::kHeadLength) throw TV8Failure(u"Ошибка формата записи в файле!");
    const int32_t field = record[plu::kSizeOffset] | record[plu::kSizeOffset + 1] << 8;
    if (field > plu::kMaxRecordLength || size < 0 || size > plu::kMaxRecordLength) {
        throw TV8Failure(u"Ошибка формата записи в файле!");
    }
    if (record.size() - plu::kHeadLength < static_cast<size_t>(size)) {
        throw TV8Failure(u"Ошибка чтения записи из файла!");
    }
}
