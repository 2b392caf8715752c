/*
 * Moves values between C++ and the host's variants. The setters clear the variant, set its type
 * and then store the value, with texts and blobs copied into blocks from the host's memory
 * manager, so setMemManager must have run before any of those can succeed. The readers check the
 * type before they touch the union and give 0, false or an empty text for types they don't handle.
 * Text is bounded by its length field throughout, through CountedText.
 */
#include "user_object.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.h"
#include "wide_text.h"

// The host publishes no release operation for an interface value (type 9), so clearing one
// only drops the binding's reference to it.
void TV8UserObject::V8ClearVar(V8Variant* V) {
    if (!V) return;
    const uint16_t type = V8TypeOf(*V);
    if ((type == VTYPE_PSTR || type == VTYPE_PWSTR || type == VTYPE_BLOB) && V->pstrVal && V8MM) {
        // Both text kinds and the blob keep their pointer at offset 0 of the union, so pstrVal
        // reads it for all three. FreeMemory takes the address of a pointer, hence the local.
        void* block = V->pstrVal;
        V8MM->FreeMemory(&block);
    }
    // Zeroing also makes the type VTYPE_EMPTY, so clearing the same variant again frees nothing.
    std::memset(static_cast<void*>(V), 0, sizeof(V8Variant));
}

void* TV8UserObject::Allocate(unsigned long bytes) {
    if (!V8MM) return nullptr;
    void* block = nullptr;
    if (!V8MM->AllocMemory(&block, bytes)) return nullptr;
    return block;
}

bool TV8UserObject::V8SetWString(V8Variant* V, std::u16string_view Value) {
    // The old block is freed before Value is copied, so Value must not point into V's own text.
    V8ClearVar(V);
    // Set before the allocation: if that fails, V is a text with a null pointer and length 0,
    // which the readers take as empty.
    V->vt = VTYPE_PWSTR;
    WCHAR_T* copy = V8CopyWString(Value);
    if (!copy) return false;
    V->pwstrVal = copy;
    V->wstrLen = static_cast<uint32_t>(Value.size());
    return true;
}

bool TV8UserObject::SetBytes(V8Variant* V, uint16_t type, const void* data, size_t bytes,
                             uint32_t length) {
    V8ClearVar(V);
    V->vt = type;
    void* block = Allocate(static_cast<unsigned long>(bytes));
    if (!block) return false;
    std::memcpy(block, data, bytes);
    V->pstrVal = static_cast<char*>(block);
    V->strLen = length;
    return true;
}

bool TV8UserObject::V8SetPChar(V8Variant* V, const char* Value) {
    if (!Value) return true;
    const size_t length = std::strlen(Value);
    // The terminator is copied but not counted: "abc" takes 4 bytes and gets strLen 3.
    return SetBytes(V, VTYPE_PSTR, Value, length + 1, static_cast<uint32_t>(length));
}

bool TV8UserObject::V8SetString(V8Variant* V, const std::string& Value) {
    return V8SetPChar(V, Value.c_str());
}

bool TV8UserObject::V8SetBlob(V8Variant* V, const void* Value, uint32_t Length) {
    if (!Value) return true;
    return SetBytes(V, VTYPE_BLOB, Value, Length, Length);
}

void TV8UserObject::V8SetInt(V8Variant* V, int32_t Value) {
    V8ClearVar(V);
    V->vt = VTYPE_I4;
    V->lVal = Value;
}

void TV8UserObject::V8SetDouble(V8Variant* V, double Value) {
    V8ClearVar(V);
    V->vt = VTYPE_R8;
    V->dblVal = Value;
}

void TV8UserObject::V8SetDate(V8Variant* V, double Value) {
    V8ClearVar(V);
    V->vt = VTYPE_DATE;
    V->date = Value;
}

void TV8UserObject::V8SetBool(V8Variant* V, bool Value) {
    V8ClearVar(V);
    V->vt = VTYPE_BOOL;
    V->bVal = Value;
}

WCHAR_T* TV8UserObject::V8CopyWString(std::u16string_view text) {
    // Two bytes for each unit and for the terminator: a text of 3 units takes 8 bytes.
    void* block = Allocate(static_cast<unsigned long>(2 * (text.size() + 1)));
    if (!block) return nullptr;
    std::memcpy(block, text.data(), 2 * text.size());
    static_cast<char16_t*>(block)[text.size()] = 0;
    return static_cast<WCHAR_T*>(block);
}

namespace {

// Truncation toward zero, kept inside the 32-bit range (NaN reads as 0).
int32_t TruncateToInt(double value) {
    // Tested first, because NaN fails both range comparisons below and converting it to an integer
    // is undefined.
    if (std::isnan(value)) return 0;
    value = std::trunc(value);
    // Both limits are exact as doubles, so the comparisons are exact too: 3e9 gives 2147483647,
    // while -2.7 was truncated to -2 and passes through.
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// The text of a variant's pointer and length: the length field bounds it, and a terminator within
// it ends it early. A host may pass the length alone, with nothing readable after the text.
template <typename Char>
const Char* FirstZero(const Char* text, uint32_t length) {
    return std::char_traits<Char>::find(text, length, Char(0));
}
// Eight or four units at a time: the goods table is the one long text, and it is read whole.
template <>
const char16_t* FirstZero(const char16_t* text, uint32_t length) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // The bound i + 8 <= length keeps each load inside the text, and the load needs no alignment.
    // On a zero the loop stops with i at the start of that block and leaves the exact position to
    // the code below.
    for (const __m128i zero = _mm_setzero_si128(); i + 8 <= length; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)) != 0) break;
    }
#endif
    for (uint64_t four = 0; i + 4 <= length; i += 4) {
        std::memcpy(&four, text + i, sizeof four);
        // Nonzero exactly when one of the four units is 0. A unit 0x0000 minus 1 gives 0xFFFF and
        // its top bit survives; 0x0041 gives 0x0040, without a top bit; 0x8001 gives 0x8000, but
        // ~four masks it out. A borrow can mark a wrong unit only above a real zero, so the test
        // still holds.
        if (((four - 0x0001000100010001u) & ~four & 0x8000800080008000u) != 0) break;
    }
    // Finds the zero within the block that stopped a loop, or checks the last units: a text of 13
    // without a zero goes as 8, 4 and 1.
    return std::char_traits<char16_t>::find(text + i, length - i, u'\0');
}

template <typename Char>
std::basic_string_view<Char> CountedText(const Char* text, uint32_t length) {
    if (!text) return {};
    const Char* terminator = FirstZero(text, length);
    // Five units "ab", zero, "cd" give a view of 2; without a zero the view has the full length.
    return {text, terminator ? static_cast<size_t>(terminator - text) : length};
}

// A signed decimal integer with optional leading blanks; 0 for anything else.
int32_t ParseInt(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Blanks alone or a sign without digits read as 0.
    if (i == text.size()) return 0;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        // One foreign character voids the whole number: "12a" reads as 0, not 12, and so does "12"
        // with a blank after it.
        if (text[i] < u'0' || text[i] > u'9') return 0;
        value = value * 10 + (text[i] - u'0');
        // Lets 2147483648 through, since with a minus it is the smallest int32_t; the positive one
        // is refused after the sign is applied. Leaving at the first larger value also keeps the
        // int64_t from overflowing on long digit strings.
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return 0;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t V8GetInt(const V8Variant& V) {
    switch (V8TypeOf(V)) {
        case VTYPE_I4:
            return V.lVal;
        case VTYPE_I2:
            return V.shortVal;
        case VTYPE_R4:
            return TruncateToInt(V.fltVal);
        case VTYPE_R8:
            return TruncateToInt(V.dblVal);
        case VTYPE_DATE:
            return TruncateToInt(V.date);
        case VTYPE_ERROR:
            return V.errCode;
        case VTYPE_UI1:
            return V.ui8Val;
        case VTYPE_PWSTR:
            return ParseInt(V8GetWString(V));
        default:
            return 0;
    }
}

bool V8GetBool(const V8Variant& V) {
    if (V8TypeOf(V) == VTYPE_BOOL) {
        // Read as the byte the host wrote: a host may write any value there, and a bool of
        // another value than 0 or 1 is undefined.
        unsigned char byte = 0;
        std::memcpy(&byte, &V.bVal, 1);
        return byte != 0;
    }
    // Other types count as true when V8GetInt gives a nonzero value, so a double of 0.5, truncated
    // to 0, is false.
    return V8GetInt(V) != 0;
}

std::u16string V8GetWString(const V8Variant& V) {
    if (V8TypeOf(V) != VTYPE_PWSTR) return {};
    return std::u16string(CountedText(AsU16(V.pwstrVal), V.wstrLen));
}

std::string V8GetString(const V8Variant& V) {
    switch (V8TypeOf(V)) {
        case VTYPE_PSTR:
            return std::string(CountedText(static_cast<const char*>(V.pstrVal), V.strLen));
        case VTYPE_PWSTR:
            return platform::ToAnsi(CountedText(AsU16(V.pwstrVal), V.wstrLen));
        default:
            return {};
    }
}

std::u16string V8GetText(const V8Variant& V) {
    if (V8TypeOf(V) == VTYPE_PSTR) return platform::FromAnsi(V8GetString(V));
    return V8GetWString(V);
}

std::u16string V8GetText(const V8Variant* Params, long ParamCount, long index) {
    // Also covers a call without arguments, where Params is not touched. The index itself must not
    // be negative.
    if (index >= ParamCount) return {};
    return V8GetText(Params[index]);
}

std::u16string_view V8GetTextView(const V8Variant* Params, long ParamCount, long index,
                                  std::u16string& storage) {
    if (index >= ParamCount) return {};
    if (V8TypeOf(Params[index]) == VTYPE_PWSTR) {
        return CountedText(AsU16(Params[index].pwstrVal), Params[index].wstrLen);
    }
    storage = V8GetText(Params[index]);
    // The view points into storage, so the caller must keep that string alive and unchanged while
    // using it.
    return storage;
}
