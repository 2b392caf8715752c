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

// The product of one Record (number: its place in the table, from 1). Throws TV8Failure when an
// attribute is missing (naming it and the record) or "IsWeightGoods" is not a boolean.
TProduct ProductFromRecord(const platform::XmlElement& record, size_t number,
                           const ProductSettings& settings);

}  // namespace goods
