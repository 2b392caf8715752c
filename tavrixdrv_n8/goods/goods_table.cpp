/*
 * Turns the text attributes of one goods record into the numbers and texts of a TProduct.
 * ReadProduct fetches the attributes, converts those that are numbers or flags, and hands over to
 * CompleteProduct, which adds the settings and a size measured from the finished texts. An
 * unreadable integer or price becomes 0, while a missing attribute or an unreadable boolean
 * throws. Prices stay decimal digits up to the rounding, and results wrap to 32 bits.
 */
#include "goods_table.h"

#include <algorithm>
#include <limits>

#include "decimal.h"
#include "v8napi/failure.h"

namespace goods {
namespace {

constexpr char16_t kNoBreakSpace = u'\u00A0';

// Trimmed, and without the spaces and no-break spaces that group digits.
std::u16string Compacted(std::u16string_view text) {
    std::u16string out;
    for (const char16_t c : Trimmed(text)) {
        if (c != u' ' && c != kNoBreakSpace) out += c;
    }
    return out;
}

// A decimal number: sign, digits with at most one separator ("," or "."), an optional
// exponent. Its value is (negative ? -1 : 1) * digits * 10^exponent.
struct DecimalNumber {
    bool negative = false;
    std::string digits;    // without leading zeros; empty for zero
    int64_t exponent = 0;  // of the last digit
};

// Accepts the whole text or fails: "1,50" gives digits "150" with exponent -2. `number` must be
// newly made, because a text without a sign leaves `negative` as it was.
bool ParseDecimal(std::u16string_view text, DecimalNumber& number) {
    size_t i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        number.negative = text[i] == u'-';
        ++i;
    }
    std::string digits;
    size_t mantissaDigits = 0;
    int64_t fractionDigits = 0;
    bool separator = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsDigit(c)) {
            ++mantissaDigits;
            // Leading zeros are dropped so that an empty string stands for zero, which
            // RoundedLowBits and BooleanValue test; "0,05" keeps just "5" with two fraction
            // digits.
            if (!(digits.empty() && c == u'0')) digits += static_cast<char>(c);
            if (separator) ++fractionDigits;
        } else if ((c == u',' || c == u'.') && !separator) {
            separator = true;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) return false;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            negativeExponent = text[i] == u'-';
            ++i;
        }
        if (i == text.size()) return false;
        // Beyond a billion the value is 0 or a multiple of 2^32 all the same.
        constexpr int64_t kExponentLimit = 1'000'000'000;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            // Capping at every step keeps the multiplication within 64 bits however many digits
            // follow.
            exponent = std::min(exponent * 10 + (text[i] - u'0'), kExponentLimit);
        }
        if (negativeExponent) exponent = -exponent;
    }
    if (i != text.size()) return false;
    // Zeros after the separator that came before the first significant digit are not digits
    // of `digits`, but they still count as fraction digits.
    number.digits = std::move(digits);
    number.exponent = exponent - fractionDigits;
    return true;
}

// The digits' value modulo 2^32.
uint32_t LowBits(std::string_view digits) {
    uint32_t value = 0;
    for (const char d : digits) value = value * 10u + static_cast<uint32_t>(d - '0');
    return value;
}

// The number rounded to an integer, halves to the even one, modulo 2^32.
uint32_t RoundedLowBits(const DecimalNumber& number) {
    const std::string& digits = number.digits;
    uint32_t value = 0;
    if (digits.empty()) return 0;
    if (number.exponent >= 0) {
        // 10^32 is a multiple of 2^32.
        if (number.exponent >= 32) return 0;
        value = LowBits(digits);
        for (int64_t i = 0; i < number.exponent; ++i) value *= 10u;
    } else {
        const auto dropped = static_cast<uint64_t>(-number.exponent);
        if (dropped > digits.size()) return 0;  // below 0.1
        // `dropped` is at least 1 and at most the digit count, so digits[kept] exists. With "0,5"
        // nothing is kept, the integer part is 0 and counts as even, and the result is 0.
        const size_t kept = digits.size() - static_cast<size_t>(dropped);
        value = LowBits(std::string_view(digits).substr(0, kept));
        const char first = digits[kept];
        const bool restNonZero = digits.find_first_not_of('0', kept + 1) != std::string::npos;
        const bool odd = kept > 0 && (digits[kept - 1] - '0') % 2 == 1;
        // A tie goes up just from an odd digit: "2,5" gives 2 and "3,5" gives 4, while "2,51" has
        // a non-zero rest and gives 3.
        if (first > '5' || (first == '5' && (restNonZero || odd))) ++value;
    }
    return number.negative ? 0u - value : value;
}

const std::u16string& Required(const platform::XmlElement& record, std::u16string_view name,
                               size_t number) {
    if (const std::u16string* value = record.Attribute(name)) return *value;
    throw TV8Failure(u"Missing attribute \"" + std::u16string(name) + u"\" in record " +
                     Decimal(static_cast<int64_t>(number)) + u"\r" + record.Xml());
}

bool EqualsAsciiNoCase(std::u16string_view text, std::u16string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
        if (c != lower[i]) return false;
    }
    return true;
}

int32_t TextLength(const std::u16string& text) {
    return static_cast<int32_t>(
        std::min<size_t>(plu::CharacterCount(text), std::numeric_limits<int32_t>::max() / 2));
}

}  // namespace

const std::u16string& RequiredAttribute(const platform::XmlElement& record,
                                        std::u16string_view name, size_t number) {
    return Required(record, name, number);
}

int32_t IntegerValue(std::u16string_view text) {
    // As read from the text without its blanks round it and its spaces and no-break spaces
    // (Compacted), without making that text: a sign first, then digits only.
    bool negative = false;
    bool sign = false;
    bool digits = false;
    // Accumulated as a magnitude so that the most negative 64-bit number still fits.
    constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
    uint64_t magnitude = 0;
    for (const char16_t c : Trimmed(text)) {
        if (c == u' ' || c == kNoBreakSpace) continue;
        // A sign counts once and before the first digit; a later one, as in "1-2", fails the digit
        // test and makes the result 0.
        if (!sign && !digits && (c == u'+' || c == u'-')) {
            sign = true;
            negative = c == u'-';
            continue;
        }
        if (!IsDigit(c)) return 0;
        digits = true;
        const auto digit = static_cast<uint64_t>(c - u'0');
        // The bound is 2^63, tested before multiplying so that `magnitude` never passes it; that
        // exact value is left for the sign check after the loop.
        if (magnitude > (kMaxPositive + 1 - digit) / 10) return 0;
        magnitude = magnitude * 10 + digit;
    }
    if (!digits) return 0;
    if (!negative && magnitude > kMaxPositive) return 0;
    // Negation modulo 2^64 yields the two's complement bits, so -1 stays -1 after the cut to 32
    // bits, and 4294967297 becomes 1.
    const uint64_t bits = negative ? 0 - magnitude : magnitude;
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

int32_t PriceValue(std::u16string_view text, int32_t priceDelim) {
    DecimalNumber number;
    if (!ParseDecimal(Compacted(text), number)) return 0;
    // Raising the exponent multiplies by the power of ten without touching the digits: "12,345"
    // with priceDelim 2 goes from 10^-3 to 10^-1 and rounds to 1234. Any other priceDelim leaves
    // the price unscaled.
    if (priceDelim >= 0 && priceDelim <= 3) number.exponent += priceDelim;
    return static_cast<int32_t>(RoundedLowBits(number));
}

bool BooleanValue(std::u16string_view text) {
    const std::u16string_view word = Trimmed(text);
    if (EqualsAsciiNoCase(word, u"true")) return true;
    if (EqualsAsciiNoCase(word, u"false")) return false;
    DecimalNumber number;
    // The word is trimmed but not compacted, so "1 0" throws; "0,0" has no digits left and is
    // false.
    if (ParseDecimal(word, number)) return !number.digits.empty();
    throw TV8Failure(u"'" + std::u16string(text) + u"' is not a valid boolean value");
}

uint32_t DeviceHandle(std::u16string_view deviceId) {
    const std::u16string_view digits = Trimmed(deviceId);
    // Ten digits, leading zeros included, can hold any 32-bit number and cannot overflow the
    // 64-bit sum.
    if (digits.empty() || digits.size() > 10) return 0;
    uint64_t value = 0;
    for (const char16_t c : digits) {
        if (!IsDigit(c)) return 0;
        value = value * 10 + static_cast<uint64_t>(c - u'0');
    }
    return value > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(value);
}

TProduct ProductFromRecord(const platform::XmlElement& record, size_t number,
                           const ProductSettings& settings) {
    TProduct product;
    ReadProduct(record, number, settings, product);
    return product;
}

// This and CompleteProduct assign every field of TProduct between them, so nothing of the previous
// record survives in a reused `product`. After a throw it holds a mix of both records and must not
// be packed.
void ReadProduct(const platform::XmlElement& record, size_t number, const ProductSettings& settings,
                 TProduct& product) {
    using namespace std::string_view_literals;
    product.plu = IntegerValue(Required(record, u"PLU"sv, number));
    product.name = Required(record, u"Name"sv, number);
    product.sostav = Required(record, u"Description"sv, number);
    product.code = IntegerValue(Required(record, u"Code"sv, number));
    product.price = PriceValue(Required(record, u"Price"sv, number), settings.priceDelim);
    const uint32_t shelfLifeDays =
        static_cast<uint32_t>(IntegerValue(Required(record, u"ShelfLife"sv, number)));
    // Days become minutes in unsigned arithmetic, which wraps where a signed product would be
    // undefined; 30 days give 43200.
    product.dategoden = static_cast<int32_t>(shelfLifeDays * 1440u);
    const bool weighed = BooleanValue(Required(record, u"IsWeightGoods"sv, number));
    CompleteProduct(product, weighed, settings);
}

void CompleteProduct(TProduct& product, bool weighed, const ProductSettings& settings) {
    product.prefix = weighed ? settings.prefixWeight : settings.prefixPiece;
    product.etikettype = settings.etiket;
    product.barcoetipe = settings.barcode;
    product.sertificat = u"    ";
    product.tare = 0;
    product.group = 0;
    product.message.clear();
    product.statusplu = 0;
    product.datereal = 0;
    // Must come after the texts are final and the old message is cleared. Each code point counts
    // as one byte: a name of 5 and a description of 10 characters give 5 + 10 + 0 + 47 = 62.
    product.size = TextLength(product.name) + TextLength(product.sostav) +
                   TextLength(product.message) + plu::kSizeOverhead;
}

}  // namespace goods
