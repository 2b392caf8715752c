/*
 * Carries values between the host's own Value and the variant that crosses the add-in boundary.
 * ToVariant copies texts and blobs into blocks from the MemoryManager, FromVariant copies a
 * variant's contents back out and reports layout mistakes, and ClearVariant frees the block.
 * FromVariant leaves the variant as it was, so its block still has to be given back by
 * ClearVariant, after the value has been read. In both directions the type code decides which
 * union member is used, and lengths count characters or bytes without the terminator.
 */
#include "v8host_value.h"

#include <cstring>
#include <utility>

#include "v8host_objects.h"

namespace v8host {

// Like the factories below, this sets the type and the one field that type uses. The rest keep
// their defaults, which matters because operator== compares every field: Int16(5) equals another
// Int16(5), but not Int32(5), whose type differs.
Value Value::Int16(int16_t v) {
    Value r;
    r.type = ValueType::Int16;
    r.integer = v;
    return r;
}

Value Value::Int32(int32_t v) {
    Value r;
    r.type = ValueType::Int32;
    r.integer = v;
    return r;
}

Value Value::UInt8(uint8_t v) {
    Value r;
    r.type = ValueType::UInt8;
    r.integer = v;
    return r;
}

Value Value::Error(int32_t code) {
    Value r;
    r.type = ValueType::Error;
    r.integer = code;
    return r;
}

// Widening to double is exact, so ToVariant gets the same float back when it narrows. Float(0.1f)
// still holds a slightly different number from Double(0.1).
Value Value::Float(float v) {
    Value r;
    r.type = ValueType::Float;
    r.number = v;
    return r;
}

Value Value::Double(double v) {
    Value r;
    r.type = ValueType::Double;
    r.number = v;
    return r;
}

Value Value::Date(double v) {
    Value r;
    r.type = ValueType::Date;
    r.number = v;
    return r;
}

Value Value::Bool(bool v) {
    Value r;
    r.type = ValueType::Bool;
    r.boolean = v;
    return r;
}

Value Value::WStr(std::u16string text) {
    Value r;
    r.type = ValueType::WStr;
    r.wstr = std::move(text);
    return r;
}

// The bytes are kept as given, with no code page conversion. Str and Blob share this field, and
// the type decides whether ToVariant adds a terminator.
Value Value::Str(std::string ansiBytes) {
    Value r;
    r.type = ValueType::Str;
    r.bytes = std::move(ansiBytes);
    return r;
}

Value Value::Blob(std::string bytes) {
    Value r;
    r.type = ValueType::Blob;
    r.bytes = std::move(bytes);
    return r;
}

// The pointer is stored as it is: copying the Value takes no reference, and ClearVariant releases
// none.
Value Value::Interface(void* p) {
    Value r;
    r.type = ValueType::Interface;
    r.pointer = p;
    return r;
}

std::string_view TypeName(ValueType type) {
    switch (type) {
        case ValueType::Empty:
            return "empty";
        case ValueType::Int16:
            return "int16";
        case ValueType::Int32:
            return "int";
        case ValueType::Float:
            return "float";
        case ValueType::Double:
            return "double";
        case ValueType::Date:
            return "date";
        case ValueType::Str:
            return "str";
        case ValueType::Interface:
            return "interface";
        case ValueType::Error:
            return "error";
        case ValueType::Bool:
            return "bool";
        case ValueType::UInt8:
            return "uint8";
        case ValueType::WStr:
            return "wstr";
        case ValueType::Blob:
            return "blob";
        case ValueType::Other:
            return "other";
    }
    // Reached for a number outside the enumerators, which an enum class can hold through a cast.
    return "other";
}

abi::TVariant EmptyVariant() {
    abi::TVariant v;
    std::memset(&v, 0, sizeof v);
    return v;
}

namespace {

// Copies `bytes` into a fresh block of the host's memory with `terminator` zero bytes after it.
void* CopyToHostMemory(const void* data, std::size_t bytes, std::size_t terminator,
                       MemoryManager& memory) {
    // The terminator is part of the block but not of the length: u"AB" asks for 4 + 2 = 6 bytes, a
    // three-byte blob for 3 + 0.
    void* block = memory.Allocate(bytes + terminator);
    if (block == nullptr) return nullptr;
    // memcpy requires valid pointers even for a size of 0, so an empty source skips it.
    if (bytes != 0) std::memcpy(block, data, bytes);
    std::memset(static_cast<char*>(block) + bytes, 0, terminator);
    return block;
}

}  // namespace

bool ToVariant(const Value& value, abi::TVariant& out, MemoryManager& memory) {
    // What `out` held before is overwritten, not freed. A variant that still owns a block must go
    // through ClearVariant first.
    out = EmptyVariant();
    switch (value.type) {
        case ValueType::Empty:
            out.vt = abi::kVtEmpty;
            return true;
        case ValueType::Int16:
            // Values made by Int16() fit. An `integer` set by hand wraps: 70000 becomes 70000 -
            // 65536 = 4464.
            out.shortVal = static_cast<int16_t>(value.integer);
            out.vt = abi::kVtInt16;
            return true;
        case ValueType::Int32:
            out.lVal = value.integer;
            out.vt = abi::kVtInt32;
            return true;
        case ValueType::UInt8:
            out.ui8Val = static_cast<uint8_t>(value.integer);
            out.vt = abi::kVtUInt8;
            return true;
        case ValueType::Error:
            out.errCode = value.integer;
            out.vt = abi::kVtError;
            return true;
        case ValueType::Float:
            out.fltVal = static_cast<float>(value.number);
            out.vt = abi::kVtFloat;
            return true;
        case ValueType::Double:
            out.dblVal = value.number;
            out.vt = abi::kVtDouble;
            return true;
        case ValueType::Date:
            out.date = value.number;
            out.vt = abi::kVtDate;
            return true;
        case ValueType::Bool:
            out.bVal = value.boolean;
            out.vt = abi::kVtBool;
            return true;
        case ValueType::Interface:
            out.pInterfaceVal = value.pointer;
            out.vt = abi::kVtInterface;
            return true;
        case ValueType::WStr: {
            void* block = CopyToHostMemory(value.wstr.data(), value.wstr.size() * sizeof(char16_t),
                                           sizeof(char16_t), memory);
            // Leaves before the pointer, length or type is set, so a failed allocation gives an
            // empty variant and ClearVariant has nothing to free.
            if (block == nullptr) return false;
            out.wstr.pwstrVal = static_cast<abi::WChar*>(block);
            out.wstr.wstrLen = static_cast<uint32_t>(value.wstr.size());
            out.vt = abi::kVtWStr;
            return true;
        }
        case ValueType::Str:
        case ValueType::Blob: {
            // Both types use the same pointer and length members. "abc" takes 4 bytes as Str and 3
            // as Blob, with strLen 3 in either case.
            const bool text = value.type == ValueType::Str;
            void* block =
                CopyToHostMemory(value.bytes.data(), value.bytes.size(), text ? 1 : 0, memory);
            if (block == nullptr) return false;
            out.str.pstrVal = static_cast<char*>(block);
            out.str.strLen = static_cast<uint32_t>(value.bytes.size());
            out.vt = text ? abi::kVtStr : abi::kVtBlob;
            return true;
        }
        case ValueType::Other:
            // The type code alone goes back. FromVariant kept no payload for such a value, so the
            // union stays zero.
            out.vt = value.vt;
            return true;
    }
    return true;
}

namespace {

void Problem(std::vector<std::string>* problems, std::string_view where, std::string_view what) {
    // Callers may pass no list, and the checks still decide what is read.
    if (problems == nullptr) return;
    std::string text(where);
    if (!text.empty()) text += ": ";
    text += what;
    problems->push_back(std::move(text));
}

// Checks a text or blob the add-in handed over: the block must come from the host's memory
// manager and hold `units` units of `unitSize` bytes, plus a 0 terminator for texts. Returns
// false when its contents must not be read at all.
bool CheckBlock(const void* data, std::size_t units, std::size_t unitSize, bool terminated,
                const MemoryManager* memory, std::string_view where,
                std::vector<std::string>* problems) {
    if (data == nullptr) {
        // A null pointer with length 0 is a valid empty value: it gives false without a problem,
        // and the caller returns an empty text or blob.
        if (units != 0) Problem(problems, where, "null pointer with a non-zero length");
        return false;
    }
    if (memory == nullptr) return true;
    const std::size_t size = memory->BlockSize(data);
    if (size == MemoryManager::npos) {
        Problem(problems, where, "memory not from the host's memory manager");
        // A foreign block has no known size to compare with, so the mistake is recorded and the
        // contents are still read.
        return true;
    }
    // A wide text of length 3 needs (3 + 1) * 2 = 8 bytes. A 6-byte block holds the characters but
    // not the terminator, and is refused.
    const std::size_t needed = (units + (terminated ? 1 : 0)) * unitSize;
    if (size < needed) {
        Problem(problems, where,
                terminated ? "block too small for the length and terminator"
                           : "block too small for the length");
        return false;
    }
    return true;
}

}  // namespace

Value FromVariant(const abi::TVariant& variant, const MemoryManager* memory, std::string_view where,
                  std::vector<std::string>* problems) {
    // Bits outside the type mask do not affect which member is read.
    switch (variant.vt & abi::kVtTypeMask) {
        case abi::kVtEmpty:
            return Value::Empty();
        case abi::kVtInt16:
            return Value::Int16(variant.shortVal);
        case abi::kVtInt32:
            return Value::Int32(variant.lVal);
        case abi::kVtFloat:
            return Value::Float(variant.fltVal);
        case abi::kVtDouble:
            return Value::Double(variant.dblVal);
        case abi::kVtDate:
            return Value::Date(variant.date);
        case abi::kVtError:
            return Value::Error(variant.errCode);
        case abi::kVtBool: {
            // Read the byte itself: a bool with another bit pattern is the add-in's mistake.
            unsigned char raw = 0;
            std::memcpy(&raw, &variant.bVal, 1);
            // Such a byte is reported but still counts as true: 2 adds a problem and gives
            // Bool(true).
            if (raw > 1) Problem(problems, where, "bool byte is neither 0 nor 1");
            return Value::Bool(raw != 0);
        }
        case abi::kVtUInt8:
            return Value::UInt8(variant.ui8Val);
        case abi::kVtInterface:
            return Value::Interface(variant.pInterfaceVal);
        case abi::kVtWStr: {
            const abi::WChar* p = variant.wstr.pwstrVal;
            const std::size_t n = variant.wstr.wstrLen;
            if (!CheckBlock(p, n, sizeof(char16_t), true, memory, where, problems)) {
                return Value::WStr({});
            }
            // For a block of known size, CheckBlock has already counted the terminator, so p[n]
            // lies inside it. A missing zero is reported, and the text still has exactly n
            // characters.
            if (p[n] != 0) Problem(problems, where, "text not 0-terminated at its length");
            return Value::WStr(std::u16string(p, n));
        }
        case abi::kVtStr:
        case abi::kVtBlob: {
            const bool text = (variant.vt & abi::kVtTypeMask) == abi::kVtStr;
            const char* p = variant.str.pstrVal;
            const std::size_t n = variant.str.strLen;
            if (!CheckBlock(p, n, 1, text, memory, where, problems)) {
                return text ? Value::Str({}) : Value::Blob({});
            }
            // A blob has no terminator, and p[n] could lie past its block, so the test is for
            // texts alone.
            if (text && p[n] != 0) Problem(problems, where, "text not 0-terminated at its length");
            std::string bytes(p, n);
            return text ? Value::Str(std::move(bytes)) : Value::Blob(std::move(bytes));
        }
        default: {
            Value r;
            r.type = ValueType::Other;
            // The unmasked code is kept, extra bits included. The payload is not read, as its
            // layout is unknown here.
            r.vt = variant.vt;
            return r;
        }
    }
}

// Frees through the same manager that ToVariant allocates from. Types without a block, interface
// pointers included, are simply reset.
void ClearVariant(abi::TVariant& variant, MemoryManager& memory) {
    switch (variant.vt & abi::kVtTypeMask) {
        case abi::kVtStr:
        case abi::kVtBlob:
            if (variant.str.pstrVal != nullptr) memory.Free(variant.str.pstrVal);
            break;
        case abi::kVtWStr:
            if (variant.wstr.pwstrVal != nullptr) memory.Free(variant.wstr.pwstrVal);
            break;
        default:
            break;
    }
    // Wiping the pointer and type together makes a second call harmless: it finds no block to free
    // again.
    variant = EmptyVariant();
}

}  // namespace v8host
