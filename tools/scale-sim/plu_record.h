// PLU records, the content of scale file type 101: how the simulator cuts a received file into
// records, keys them and shows their fields.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bytes.h"
#include "json.h"

namespace scalesim {

inline constexpr uint8_t kPluFileType = 101;

// The records of a type-101 file: each is 6 + its size field (bytes 4-5) long. When the bytes
// do not split into whole records that way, the whole file is one record. Empty: no record.
std::vector<Bytes> SplitPluRecords(const Bytes& file);

// The table key: the first four bytes, little-endian (missing bytes count as zero).
uint32_t PluKey(const Bytes& record);

// The fields of a record that has the PLU layout throughout (text lengths, 0D terminators and
// the final length byte in place), under the driver's names for them; nullopt otherwise.
std::optional<tooljson::Value> DecodePluFields(const Bytes& record);

}  // namespace scalesim
