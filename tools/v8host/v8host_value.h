// A host value: what a variant holds, copied out of the add-in's memory into the host's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "v8host_abi.h"

namespace v8host {

class MemoryManager;

enum class ValueType {
    Empty,
    Int16,
    Int32,
    Float,
    Double,
    Date,  // days since 1899-12-30, as a double
    Str,   // 8-bit text in the ANSI code page
    Interface,
    Error,
    Bool,
    UInt8,
    WStr,  // UTF-16 text
    Blob,
    Other,  // a type code v8host does not know; `vt` tells which
};

struct Value {
    ValueType type = ValueType::Empty;
    int32_t integer = 0;      // Int16, Int32, UInt8, Error
    double number = 0;        // Float, Double, Date
    bool boolean = false;     // Bool
    std::u16string wstr;      // WStr
    std::string bytes;        // Str, Blob
    void* pointer = nullptr;  // Interface
    uint16_t vt = 0;          // Other: the whole vt field as found

    static Value Empty() { return {}; }
    static Value Int16(int16_t v);
    static Value Int32(int32_t v);
    static Value UInt8(uint8_t v);
    static Value Error(int32_t code);
    static Value Float(float v);
    static Value Double(double v);
    static Value Date(double v);
    static Value Bool(bool v);
    static Value WStr(std::u16string text);
    static Value Str(std::string ansiBytes);
    static Value Blob(std::string bytes);
    static Value Interface(void* p);

    friend bool operator==(const Value&, const Value&) = default;
};

// The name of the type as JSON output shows it: "empty", "int", "wstr", ...
std::string_view TypeName(ValueType type);

// Fills `out` with `value`; texts and blobs are allocated through `memory`, as the host's own
// memory. False (and `out` left empty) if an allocation failed.
bool ToVariant(const Value& value, abi::TVariant& out, MemoryManager& memory);

// Copies the variant's value out. When `memory` is given, texts and blobs are checked against
// it (from the host's memory manager, large enough, 0-terminated); each problem found is added
// to `problems`, prefixed by `where`.
Value FromVariant(const abi::TVariant& variant, const MemoryManager* memory = nullptr,
                  std::string_view where = {}, std::vector<std::string>* problems = nullptr);

// Gives back the text or blob the variant holds and leaves it empty.
void ClearVariant(abi::TVariant& variant, MemoryManager& memory);

// A variant that holds nothing (all bytes zero).
abi::TVariant EmptyVariant();

}  // namespace v8host
