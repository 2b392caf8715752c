// One goods item (TProduct) and its byte form for the scale's PLU file (file type 101): a
// little-endian record of a fixed 44-byte part and three counted, CR-terminated texts in the ANSI
// code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TProduct {
    int32_t plu = 0;
    int32_t size = 0;  // bytes of the packed record after its 6-byte head
    int32_t statusplu = 0;
    int32_t etikettype = 0;
    int32_t barcoetipe = 0;
    int32_t prefix = 0;
    int32_t price = 0;  // in the smallest price unit
    int32_t tare = 0;
    int32_t code = 0;
    double datereal = 0;    // days since 30 December 1899, the time as the fraction
    int32_t dategoden = 0;  // shelf life in minutes
    std::u16string sertificat;
    int32_t group = 0;
    std::u16string name;
    std::u16string sostav;
    std::u16string message;
};

namespace plu {

// Offsets of the fixed part.
constexpr size_t kKeyOffset = 0;
constexpr size_t kSizeOffset = 4;
constexpr size_t kHeadLength = 6;  // key and size
constexpr size_t kEtiketOffset = 8;
constexpr size_t kPriceOffset = 11;
constexpr size_t kCodeOffset = 19;
constexpr size_t kDateOffset = 23;
constexpr size_t kShelfLifeOffset = 29;
constexpr size_t kCertificateOffset = 35;
constexpr size_t kGroupOffset = 39;
constexpr size_t kFixedLength = 44;  // where the name's length byte stands
// Besides the three texts: the fixed part, two length bytes and 0D 00 twice, one length byte
// and 0D, and the final length byte.
constexpr size_t kOverhead = kFixedLength + 3 + 3 + 2 + 1;
static_assert(kOverhead == 53);
// `size` counts what follows the head.
constexpr int32_t kSizeOverhead = static_cast<int32_t>(kOverhead - kHeadLength);
static_assert(kSizeOverhead == 47);
// The scale library takes records of at most this many bytes.
constexpr int32_t kMaxRecordLength = 1024;
// A text's length is one byte; a longer text cannot be described, so no more is copied.
constexpr size_t kMaxTextLength = 255;
// The key at offset 0: PLUArticleSelect 1 keys by the goods code, anything else by PLU number.
constexpr int32_t kKeyByCode = 1;

// The number of characters of a text as the record counts them: one per code point, so a
// surrogate pair is one character and one byte.
size_t CharacterCount(std::u16string_view text);

// The text in the ANSI code page, exactly one byte per character ('?' for a character the code
// page lacks or could only write with more than one byte), into `bytes`, whose room is kept for
// the next text.
void AssignAnsiBytes(std::string& bytes, std::u16string_view text);

}  // namespace plu

// The record up to, not including, its final length byte. `PLUArticleSelect` chooses the key.
std::vector<uint8_t> PackPLURecord(const TProduct& product, int32_t PLUArticleSelect);

// Packs records one after another as PackPLURecord does, its room kept from one to the next:
// an upload packs thousands. Not for sharing between threads.
class PLURecordPacker {
  public:
    // The record; held until the next Pack.
    std::vector<uint8_t>& Pack(const TProduct& product, int32_t PLUArticleSelect);

  private:
    void AppendText(std::u16string_view text, bool withZero);

    std::vector<uint8_t> record_;
    std::string bytes_;  // of one text
};

// Throws TV8Failure unless the record (with its final length byte) is one the scale can read:
// "Ошибка формата записи в файле!" when the head is incomplete or the size (the record's field,
// or `size` itself, which the 16-bit field may have cut) passes 1024; "Ошибка чтения записи из
// файла!" when fewer than `size` bytes follow the head.
void CheckPLURecord(const std::vector<uint8_t>& record, int32_t size);
