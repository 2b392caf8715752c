// The host's goods table as the upload reads it: the texts of a Record's attributes turned into
// numbers and flags, and a TProduct filled from one Record and the driver's settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xml_document.h"
#include "plu_record.h"

namespace goods {

// The goods table's readers of numbers, strict or lenient, share these.
inline bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Without the blanks and control characters at either end.
inline std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
    return text;
}

// A decimal integer, blanks round it and spaces or no-break spaces inside it ignored; read as
// 64 bits (anything else, or a number beyond them, gives 0) and kept to its low 32 bits.
int32_t IntegerValue(std::u16string_view text);

// A decimal number with "," or "." as its separator (spaces and no-break spaces ignored as
// above; anything else gives 0), times 10^priceDelim for priceDelim 0 to 3, rounded to the
// nearest integer with halves to the even one, kept to its low 32 bits. Exact: the decimal
// digits are rounded, not a binary approximation of them.
int32_t PriceValue(std::u16string_view text, int32_t priceDelim);

// True or False in any letter case, or a number (0 is false); throws TV8Failure
// "'<text>' is not a valid boolean value" for anything else.
bool BooleanValue(std::u16string_view text);

// The device handle that a DeviceID names: an unsigned 32-bit decimal, blanks round it allowed;
// 0 for anything else.
uint32_t DeviceHandle(std::u16string_view deviceId);

// What the driver's settings put into every product.
struct ProductSettings {
    int32_t prefixWeight = 0;
    int32_t prefixPiece = 0;
    int32_t etiket = 0;
    int32_t barcode = 0;
    int32_t priceDelim = 0;
};

// The value of a Record's attribute; throws TV8Failure "Missing attribute ..." naming it and
// the record (number: from 1) when the record has none.
const std::u16string& RequiredAttribute(const platform::XmlElement& record,
                                        std::u16string_view name, size_t number);

// The product of one Record (number: its place in the table, from 1). Throws TV8Failure when an
// attribute is missing (naming it and the record) or "IsWeightGoods" is not a boolean.
TProduct ProductFromRecord(const platform::XmlElement& record, size_t number,
                           const ProductSettings& settings);
// The same, made in `product`, whose texts' room is kept: an upload reads thousands of records.
void ReadProduct(const platform::XmlElement& record, size_t number, const ProductSettings& settings,
                 TProduct& product);

// The product of one Record of the current equipment library's goods table
// (current_goods_record.cpp): Description, ShelfLife and IsWeightGoods may be missing (empty, 0,
// weighed), LabelFormat 1 to 255 replaces the label number of the settings, and every value is
// read strictly. Throws TV8Failure naming the record (its number and PLU), the attribute and the
// value it refuses: a missing PLU, Code, Name or Price, a number that is not one or is out of its
// field's range, a text too long for the record.
TProduct ProductFromCurrentRecord(const platform::XmlElement& record, size_t number,
                                  const ProductSettings& settings);

// Fills the rest of a product whose PLU, code, price, shelf life and texts are read: the prefix
// of weighed or piece goods, the label and barcode numbers, the fixed fields and the size.
void CompleteProduct(TProduct& product, bool weighed, const ProductSettings& settings);

}  // namespace goods
