// The settings that shape the PLU records, as the add-in has them: read from a file of
// "Name=Value" lines with the add-in's setting names (PrefixWeight, PrefixPiece, NEtiket,
// NBarcode, FPriceDelim, PLUArticleSelect); blank lines and lines beginning with '#' or ';'
// are skipped. What the file does not name keeps the add-in's default, 0.
#pragma once

#include <cstdint>
#include <string>

#include "goods_table.h"

namespace tavrixscale {

struct UploadSettings {
    goods::ProductSettings product;
    int32_t pluArticleSelect = 0;
};

// Throws Failure naming the line for an unknown name or a value that is not a whole number.
UploadSettings ReadUploadSettings(const std::string& path);

}  // namespace tavrixscale
