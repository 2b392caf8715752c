// The readers of the host's argument variants with arbitrary type codes, lengths and bytes:
// V8GetInt, V8GetBool, V8GetWString and V8GetString against the readings the type codes define,
// with every text in a block of exactly its bytes.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "platform/codepage.h"
#include "v8napi/user_object.h"

namespace {

constexpr const char* kName = "variant";

// Rounds toward zero and clamps to the 32-bit range: 3.9 gives 3, -3.9 gives -3, 1e10 gives
// 2147483647, and NaN gives 0.
int32_t Truncated(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    // The range tests must come before the cast, because converting a double that does not fit in
    // int32_t is undefined behaviour.
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// A signed decimal after blanks, in 32 bits; 0 for anything else.
int32_t ReadInteger(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    // Nothing after the blanks and sign, as in "", "  " or "-", reads as 0.
    if (i == text.size()) return 0;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return 0;
        value = value * 10 + (text[i] - u'0');
        // Testing after each digit keeps value at or below 21474836489, so a long run of digits
        // cannot overflow. 2147483648 itself passes here because with a minus it is the lowest
        // int32_t; without one, the test after the negation turns it into 0.
        if (value > 2147483648LL) return 0;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return 0;
    return static_cast<int32_t>(value);
}

// `reading` is the text as the host wrote it, or the part before a terminator inside it.
template <class Text>
bool TextReading(const Text& reading, const Text& written) {
    // For a written "ab", NUL, "c", both the whole text and "ab" pass; any other cut fails.
    if (reading == written) return true;
    const size_t end = written.find(typename Text::value_type{0});
    return end != Text::npos && reading == written.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    V8Variant v;
    std::memset(&v, 0, sizeof v);
    const uint16_t vt = in.Le16();
    v.vt = vt;
    // v.vt keeps the flag bits outside the mask, so the readers under test have to mask them off
    // themselves.
    const uint16_t type = vt & kV8TypeMask;
    // The count leaves out vt and cbElements while the copy starts at the front of v, so the value
    // fields must come first in V8Variant for the type code to survive the copy.
    const std::vector<uint8_t> area = in.Bytes(sizeof(v) - sizeof(v.vt) - sizeof(v.cbElements));
    if (!area.empty()) std::memcpy(&v, area.data(), area.size());

    // Texts: the rest of the input, in a block of exactly its length with no terminator, as a
    // host may pass them.
    std::unique_ptr<char16_t[]> wide;
    std::unique_ptr<char[]> narrow;
    std::u16string wideText;
    std::string narrowText;
    // These types carry a pointer, which the copied bytes have just filled with an arbitrary
    // address. Pointer and length are replaced here so that the readers get a real block; a blob
    // shares the narrow branch.
    if (type == VTYPE_PWSTR || type == VTYPE_PSTR || type == VTYPE_BLOB) {
        const std::vector<uint8_t> rest = in.Rest();
        if (type == VTYPE_PWSTR) {
            // An odd last byte is dropped: five bytes give two units.
            const size_t n = rest.size() / 2;
            wide.reset(new char16_t[n]);
            for (size_t i = 0; i < n; ++i)
                wide[i] = static_cast<char16_t>(rest[2 * i] | (rest[2 * i + 1] << 8));
            wideText.assign(wide.get(), n);
            v.pwstrVal = reinterpret_cast<WCHAR_T*>(wide.get());
            v.wstrLen = static_cast<uint32_t>(n);
            // An empty text can arrive as a null pointer or as a pointer to a zero-length block;
            // the low bit of the first area byte picks which, so both get exercised.
            if (n == 0 && (area.empty() || area[0] & 1)) v.pwstrVal = nullptr;
        } else {
            const size_t n = rest.size();
            narrow.reset(new char[n]);
            if (n > 0) std::memcpy(narrow.get(), rest.data(), n);
            narrowText.assign(narrow.get(), n);
            v.pstrVal = narrow.get();
            v.strLen = static_cast<uint32_t>(n);
        }
    }

    const std::u16string gotWide = V8GetWString(v);
    const std::string gotNarrow = V8GetString(v);
    const int32_t gotInt = V8GetInt(v);
    const bool gotBool = V8GetBool(v);

    if (type == VTYPE_PWSTR) {
        FUZZ_CHECK(kName, TextReading(gotWide, wideText), "V8GetWString is not the host's text");
        // Two results pass: the ANSI form of the written text, whole or cut at its NUL, and the
        // ANSI form of whatever V8GetWString returned.
        FUZZ_CHECK(kName,
                   TextReading(gotNarrow, platform::ToAnsi(wideText)) ||
                       gotNarrow == platform::ToAnsi(gotWide),
                   "V8GetString of a UTF-16 text is not its ANSI form");
        // The integer is read from gotWide, so both readers must treat an inner NUL alike: for
        // "12", NUL, "x" the answer is 12 if the text was cut and 0 if it was not.
        FUZZ_CHECK(kName, gotInt == ReadInteger(gotWide), "V8GetInt of a text is not its integer");
    } else {
        FUZZ_CHECK(kName, gotWide.empty(), "V8GetWString of a variant that holds no UTF-16 text");
    }
    if (type == VTYPE_PSTR) {
        FUZZ_CHECK(kName, TextReading(gotNarrow, narrowText), "V8GetString is not the host's text");
    } else if (type != VTYPE_PWSTR) {
        // This covers the blob too: it has a valid pointer and length, yet must not read as text.
        FUZZ_CHECK(kName, gotNarrow.empty(), "V8GetString of a variant that holds no text");
    }

    // Types without a case, VTYPE_BOOL and VTYPE_PSTR among them, must read as the integer 0.
    int32_t expectedInt = 0;
    switch (type) {
        case VTYPE_I4:
            expectedInt = v.lVal;
            break;
        case VTYPE_I2:
            expectedInt = v.shortVal;
            break;
        case VTYPE_R4:
            expectedInt = Truncated(v.fltVal);
            break;
        case VTYPE_R8:
            expectedInt = Truncated(v.dblVal);
            break;
        case VTYPE_DATE:
            expectedInt = Truncated(v.date);
            break;
        case VTYPE_ERROR:
            expectedInt = v.errCode;
            break;
        case VTYPE_UI1:
            expectedInt = v.ui8Val;
            break;
        case VTYPE_PWSTR:
            expectedInt = ReadInteger(gotWide);
            break;
        default:
            break;
    }
    FUZZ_CHECK(kName, gotInt == expectedInt, "V8GetInt differs from the type's reading");
    // The byte is arbitrary, and loading a bool that holds something other than 0 or 1 is
    // undefined, so it is copied out as an integer; 2 counts as true.
    uint8_t boolByte = 0;
    std::memcpy(&boolByte, &v, 1);
    // Other types are true when their integer reading is not 0, so a VTYPE_R8 of 0.5 is false: it
    // truncates to 0 first.
    const bool expectedBool = type == VTYPE_BOOL ? boolByte != 0 : expectedInt != 0;
    FUZZ_CHECK(kName, gotBool == expectedBool, "V8GetBool differs from the type's reading");
    return 0;
}
